#include "scenario/trace_writer.hpp"

#include <array>
#include <cstdio>

namespace scenario {

const char* line_role(stm32::device::gpio_point point) {
    using namespace stm32::device;
    if (point == pd12) {
        return "solenoid_valve";
    }
    if (point == pd13) {
        return "motor";
    }
    if (point == pd14) {
        return "enable_a";
    }
    if (point == pd15) {
        return "enable_b";
    }
    if (point == pg13) {
        return "green_led";
    }
    if (point == pg14) {
        return "red_led";
    }
    return nullptr;
}

std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (code < 32 || code > 126) {
            std::array<char, 5> escape{};
            std::snprintf(escape.data(), escape.size(), "\\x%02X", code);
            out += escape.data();
        } else {
            out += c;
        }
    }
    return out;
}

std::string quoted(std::string_view text) {
    return '"' + escaped(text) + '"';
}

std::string trace_line(const event& e) {
    const std::string time = std::to_string(e.time / kernel::ticks_per_microsecond);
    switch (e.kind) {
        case event_kind::line_set:
        case event_kind::line_cleared: {
            const char* role = line_role(e.point);
            if (role == nullptr) {
                return {};
            }
            return time + (e.kind == event_kind::line_set ? " set " : " clear ") + role;
        }
        case event_kind::adc_read:
            return time + " adc " + std::to_string(e.value);
        case event_kind::put:
            return time + " put " + std::to_string(e.x) + " " + std::to_string(e.y) + " " +
                   quoted(e.text);
        case event_kind::query:
            return time + (e.value != 0 ? " query true" : " query false");
        case event_kind::press:
            return time + " press";
        case event_kind::fatal:
            return time + " fatal";
        case event_kind::fault:
            return time + " fault " + e.text;
        case event_kind::reset:
            return time + " reset " + e.text;
        case event_kind::delay:
            return time + " delay " + std::to_string(e.until / kernel::ticks_per_microsecond);
        case event_kind::resume:
            return time + " resume";
        case event_kind::dropped:
            return time + " dropped " + std::to_string(e.value);
        case event_kind::end:
            return time + " end";
        case event_kind::input_changed:
            // PA0's falling edge; its rising edge is the press.
            return e.point == stm32::device::pa0 && e.value == 0 ? time + " release"
                                                                 : std::string{};
    }
    return {};
}

}  // namespace scenario
