#include "scenario/vcd_writer.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace scenario {

namespace {

// Identifiers of the signals: the four lines in order PD12..PD15, then PA0.
constexpr std::array<char, 5> ids{'v', 'm', 'a', 'b', 'p'};
constexpr char pressure_id = 'c';

int signal_of(stm32::device::gpio_point point) {
    using namespace stm32::device;
    if (point.port == gpio_d && point.pin >= 12 && point.pin <= 15) {
        return point.pin - 12;
    }
    return point == pa0 ? 4 : -1;
}

}  // namespace

vcd_writer::vcd_writer(std::ostream& out, const std::vector<std::string>& comments) : out_{out} {
    for (const std::string& comment : comments) {
        out_ << "$comment " << comment << " $end\n";
    }
    out_ << "$timescale 1us $end\n"
            "$scope module board $end\n"
            "$var wire 1 v solenoid_valve $end\n"
            "$var wire 1 m motor $end\n"
            "$var wire 1 a enable_a $end\n"
            "$var wire 1 b enable_b $end\n"
            "$var wire 1 p pa0 $end\n"
            "$var real 64 c cuff_pressure_mmhg $end\n"
            "$upscope $end\n"
            "$enddefinitions $end\n"
            "#0\n$dumpvars\n0v\n0m\n0a\n0b\n0p\nr0 c\n$end\n";
    levels_.fill(0);
    pressure_ = 0;
    written_time_ = 0;
}

void vcd_writer::at(kernel::clock_reading t) {
    const auto us = static_cast<std::int64_t>(t / kernel::ticks_per_microsecond);
    if (us != written_time_) {
        out_ << '#' << us << '\n';
        written_time_ = us;
    }
}

void vcd_writer::on_event(const event& e) {
    bool level = false;
    switch (e.kind) {
        case event_kind::line_set:
            level = true;
            break;
        case event_kind::line_cleared:
            break;
        case event_kind::input_changed:
            level = e.value != 0;
            break;
        default:
            return;
    }
    const int signal = signal_of(e.point);
    if (signal < 0 || levels_[static_cast<std::size_t>(signal)] == (level ? 1 : 0)) {
        return;
    }
    at(e.time);
    levels_[static_cast<std::size_t>(signal)] = level ? 1 : 0;
    out_ << (level ? '1' : '0') << ids[static_cast<std::size_t>(signal)] << '\n';
}

void vcd_writer::pressure(kernel::clock_reading t, double mmhg) {
    const double rounded = std::round(mmhg * 100.0) / 100.0;
    if (rounded == pressure_) {
        return;
    }
    at(t);
    pressure_ = rounded;
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "r%.2f %c", rounded, pressure_id);
    out_ << text.data() << '\n';
}

}  // namespace scenario
