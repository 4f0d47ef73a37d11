#include "scenario/trace_reader.hpp"

#include <array>
#include <fstream>
#include <optional>

#include "board/common/trace_records.hpp"
#include "scenario/chunked_input.hpp"
#include "scenario/excerpt.hpp"
#include "scenario/number_text.hpp"
#include "scenario/trace_event_form.hpp"

namespace scenario {

namespace {

// The longest line a program writes: a board's put in the longest record, whose words but the
// header, the place and the time carry four bytes of text each, every byte written as \xNN at
// worst; before them the time, the event and the place.
static_assert(std::size_t{4} * 4 * (board::trace_records::longest_record_words - 3) +
                  sizeof("18446744073709551615 put 65535 65535 \"\"") <=
              max_trace_line_bytes);

class line_reader {
  public:
    explicit line_reader(const std::string& name) : name_{name} {}

    // The next line, whole; why it is refused otherwise.
    std::optional<refusal> take(std::string_view line) {
        ++number_;
        if (ended_) {
            return refused(number_, line, "an event after the end: the end is the last line");
        }
        const auto space = line.find(' ');
        const std::optional<std::uint64_t> us = space == std::string_view::npos
                                                    ? std::nullopt
                                                    : parse_whole_number(line.substr(0, space));
        if (!us) {
            return refused(number_, line,
                           "not an event: a trace's line is \"<microseconds> <event>\"");
        }
        if (*us > static_cast<std::uint64_t>(max_trace_us)) {
            return refused(
                number_, line,
                "a time beyond the longest run (" + std::to_string(max_trace_us) + " us)");
        }
        const auto time = static_cast<std::int64_t>(*us);
        if (!entries_.empty() && time < entries_.back().us) {
            return refused(
                number_, line,
                "a time before the line before's (" + std::to_string(entries_.back().us) + " us)");
        }
        const std::string_view what = line.substr(space + 1);
        if (const std::string fault = event_form_fault(what); !fault.empty()) {
            return refused(number_, line, fault);
        }
        ended_ = what == "end";
        entries_.push_back({time, std::string{what}});
        return std::nullopt;
    }

    // Line `number`, refused for `why`.
    refusal refused(std::size_t number, std::string_view line, const std::string& why) const {
        // Appended piece by piece: GCC 12 at -O2 flags a chain of + with a false -Wrestrict.
        std::string reason = name_;
        reason += ':';
        reason += std::to_string(number);
        reason += ": '";
        reason += excerpt(line);
        reason += "': ";
        reason += why;
        return refusal{reason};
    }

    std::variant<std::vector<trace_entry>, refusal> finish() {
        if (entries_.empty()) {
            return refusal{name_ + ": holds no event: a trace has an event a line, its end last"};
        }
        if (!ended_) {
            return refusal{name_ + ": does not say where its run ended: its last line is no end"};
        }
        return std::move(entries_);
    }

    std::size_t next_number() const { return number_ + 1; }

  private:
    const std::string& name_;
    std::vector<trace_entry> entries_;
    std::size_t number_ = 0;  // of the last line taken
    bool ended_ = false;
};

}  // namespace

std::variant<std::vector<trace_entry>, refusal> read_trace(std::istream& in,
                                                           const std::string& name) {
    line_reader lines{name};
    std::string line;
    std::optional<refusal> refused;
    const chunked_end end =
        read_in_chunks(in, max_trace_file_bytes, [&](std::span<const char> bytes) {
            for (const char c : bytes) {
                if (c != '\n') {
                    line += c;
                    if (line.size() > max_trace_line_bytes) {
                        refused = lines.refused(lines.next_number(), line,
                                                "a line longer than " +
                                                    std::to_string(max_trace_line_bytes) +
                                                    " bytes: no event is that long");
                        return false;
                    }
                } else if ((refused = lines.take(line))) {
                    return false;
                } else {
                    line.clear();
                }
            }
            return true;
        });
    switch (end) {
        case chunked_end::too_long:
            return refusal{name + ": larger than " +
                           std::to_string(max_trace_file_bytes / (std::size_t{1024} * 1024)) +
                           " MiB: too long for a trace"};
        case chunked_end::unreadable:
            return refusal{name + ": cannot be read"};
        case chunked_end::stopped:
            return std::move(*refused);
        case chunked_end::whole:
            break;
    }
    if (!line.empty() && (refused = lines.take(line))) {
        return std::move(*refused);
    }
    return lines.finish();
}

std::variant<std::vector<trace_entry>, refusal> read_trace(const std::string& path) {
    std::ifstream in{path, std::ios::binary};
    if (!in) {
        return refusal{path + ": cannot be opened"};
    }
    return read_trace(in, path);
}

}  // namespace scenario
