#include "scenario/trace_event_form.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "scenario/counts_file.hpp"
#include "scenario/number_text.hpp"

namespace scenario {

namespace {

// The lines a trace names by role: the four drive lines and the two LEDs.
constexpr std::array<std::string_view, 6> line_roles{"solenoid_valve", "motor",     "enable_a",
                                                     "enable_b",       "green_led", "red_led"};
// Why a chip restarted: the emulated board's, and those a board's start record may give.
constexpr std::array<std::string_view, 8> reset_causes{"pin",       "software",  "watchdog",
                                                       "power-on",  "brown-out", "window watchdog",
                                                       "low power", "unknown"};
// "put 240 320" and the like: the console's places lie within 0..4850.
constexpr std::uint64_t max_place = 65'535;
// A fault's kind as sevrin-emu's --fail names it: "adc", "dma2d-error".
constexpr std::size_t longest_fault_kind = 16;
// A count of lost records, as a board's trace says it (sevrin-swo's sum, within 32 bits).
constexpr std::uint64_t max_dropped = 0xFFFF'FFFF;

bool is_one_of(std::string_view word, std::span<const std::string_view> names) {
    return std::ranges::find(names, word) != names.end();
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// A put's quoted text, escaped as the writer escapes it: \" \\ and \xNN, the rest 32..126.
bool is_quoted_text(std::string_view text) {
    if (text.size() < 2 || !text.starts_with('"') || !text.ends_with('"')) {
        return false;
    }
    const std::string_view inside = text.substr(1, text.size() - 2);
    for (std::size_t k = 0; k < inside.size(); ++k) {
        const char c = inside[k];
        if (c == '"') {
            return false;
        }
        if (c == '\\') {
            if (k + 1 < inside.size() && (inside[k + 1] == '"' || inside[k + 1] == '\\')) {
                ++k;
            } else if (k + 3 < inside.size() && inside[k + 1] == 'x' &&
                       is_hex_digit(inside[k + 2]) && is_hex_digit(inside[k + 3])) {
                k += 3;
            } else {
                return false;
            }
        }
    }
    return true;
}

bool is_bounded_number(std::string_view text, std::uint64_t most) {
    const std::optional<std::uint64_t> value = parse_whole_number(text);
    return value && *value <= most;
}

// "put X Y \"TEXT\"".
bool is_put(std::string_view fields) {
    const auto first = fields.find(' ');
    const auto second = first == std::string_view::npos ? first : fields.find(' ', first + 1);
    return second != std::string_view::npos &&
           is_bounded_number(fields.substr(0, first), max_place) &&
           is_bounded_number(fields.substr(first + 1, second - first - 1), max_place) &&
           is_quoted_text(fields.substr(second + 1));
}

bool is_fault_kind(std::string_view kind) {
    return !kind.empty() && kind.size() <= longest_fault_kind &&
           kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") ==
               std::string_view::npos;
}

bool is_line_role(std::string_view fields) {
    return is_one_of(fields, line_roles);
}
bool is_count(std::string_view fields) {
    return is_bounded_number(fields, max_count);
}
bool is_answer(std::string_view fields) {
    return fields == "true" || fields == "false";
}
bool is_reset_cause(std::string_view fields) {
    return is_one_of(fields, reset_causes);
}
bool is_dropped_count(std::string_view fields) {
    return fields != "0" && is_bounded_number(fields, max_dropped);
}
bool is_until(std::string_view fields) {
    return is_bounded_number(fields, static_cast<std::uint64_t>(max_trace_us));
}

struct event_form {
    std::string_view word;
    bool (*takes)(std::string_view fields);  // none: the event takes no fields
    const char* fields;                      // what it takes, for a refusal
};
constexpr event_form event_forms[] = {
    {"set", is_line_role,
     "a line's role: solenoid_valve, motor, enable_a, enable_b, green_led or red_led"},
    {"clear", is_line_role,
     "a line's role: solenoid_valve, motor, enable_a, enable_b, green_led or red_led"},
    {"adc", is_count, "a count in 0..4095"},
    {"put", is_put, "x and y in 0..65535 and a quoted text"},
    {"query", is_answer, "true or false"},
    {"press", nullptr, "nothing after it"},
    {"release", nullptr, "nothing after it"},
    {"fatal", nullptr, "nothing after it"},
    {"fault", is_fault_kind, "a fault's kind: lower-case letters, digits and '-'"},
    {"reset", is_reset_cause,
     "a reset's cause: pin, software, watchdog, power-on, brown-out, window watchdog, low power or "
     "unknown"},
    {"dropped", is_dropped_count, "a count of records in 1..4294967295"},
    {"delay", is_until, "an until in microseconds within the longest run"},
    {"resume", nullptr, "nothing after it"},
    {"end", nullptr, "nothing after it"},
};

}  // namespace

std::string event_form_fault(std::string_view what) {
    const auto space = what.find(' ');
    const std::string_view word = what.substr(0, space);
    const std::optional<std::string_view> fields =
        space == std::string_view::npos ? std::nullopt : std::optional{what.substr(space + 1)};
    for (const event_form& form : event_forms) {
        if (word == form.word) {
            const bool taken = form.takes == nullptr ? !fields : fields && form.takes(*fields);
            if (taken) {
                return {};
            }
            // Appended piece by piece: GCC 12 at -O2 flags a chain of + with a false -Wrestrict.
            std::string reason{"'"};
            reason += word;
            reason += "' takes ";
            reason += form.fields;
            return reason;
        }
    }
    return "no event of a trace has that name";
}

}  // namespace scenario
