#include "capture_decoder.hpp"

#include <optional>

#include "board/common/drive_lines.hpp"
#include "board/common/trace_records.hpp"
#include "itm_packets.hpp"
#include "scenario/trace_writer.hpp"

namespace swo {

namespace {

namespace records = board::trace_records;
using records::kind;
using scenario::event;
using scenario::event_kind;

// Units of 1/720 MHz, which both clocks divide: 45 a cycle at 16 MHz, 4 at 180 MHz; the events'
// time counts 180 MHz ticks.
constexpr std::uint64_t units_per_second = 720'000'000;
constexpr std::uint64_t units_at_reset_clock = units_per_second / records::reset_clock_hz;
constexpr std::uint64_t units_at_core_clock = units_per_second / records::core_clock_hz;
static_assert(units_at_reset_clock * records::reset_clock_hz == units_per_second &&
              units_at_core_clock * records::core_clock_hz == units_per_second);

// The reset's name in the trace, from RCC_CSR's flags (bits 31..24): the cause, not the reset pin
// every internal reset drives too.
std::string reset_name(std::uint32_t flags) {
    const std::pair<std::uint32_t, const char*> causes[] = {
        {records::start_flag(29), "watchdog"}, {records::start_flag(30), "window watchdog"},
        {records::start_flag(28), "software"}, {records::start_flag(31), "low power"},
        {records::start_flag(27), "power-on"}, {records::start_flag(25), "brown-out"},
        {records::start_flag(26), "pin"}};
    for (const auto& [flag, name] : causes) {
        if ((flags & flag) != 0) {
            return name;
        }
    }
    return "unknown";
}

class record_reader {
  public:
    // One word of port 0.
    std::optional<decode_error> word(std::uint32_t w, std::size_t at) {
        if (pending_.empty()) {
            if (resync_ && !records::is_header(w)) {
                return std::nullopt;  // the rest of the record an overflow cut
            }
            resync_ = false;
            if (!records::is_header(w)) {
                return decode_error{"garbage at byte " + std::to_string(at) +
                                    ": a word that begins no record"};
            }
            if (records::kind_of(w) == kind::dropped) {
                dropped_ += records::value_of(w);
                return std::nullopt;
            }
        }
        pending_.push_back(w);
        if (pending_.size() == words_of(pending_.front())) {
            const std::vector<std::uint32_t> whole = std::move(pending_);
            pending_.clear();
            return take(whole, at);
        }
        return std::nullopt;
    }

    // A write lost in the ITM: the record it belonged to is gone.
    void overflow() {
        pending_.clear();
        resync_ = true;
        ++dropped_;
    }

    // The capture's end, which may cut the last record: the trace ends with the one before.
    decoded finish() {
        out_.events.push_back({.time = last_, .kind = event_kind::end});
        return std::move(out_);
    }

  private:
    static std::size_t words_of(std::uint32_t header) {
        const kind k = records::kind_of(header);
        const std::uint32_t value = records::value_of(header);
        return 2U + (records::has_word(k) ? 1U : 0U) +
               (records::has_text(k) ? records::text_words(value) : 0U);
    }

    kernel::clock_reading time_of(std::uint32_t count) {
        // Each count after the one before, the wraps counted.
        cycles_ += static_cast<std::uint32_t>(count - previous_count_);
        previous_count_ = count;
        const std::uint64_t units =
            cycles_ <= at_switch_
                ? cycles_ * units_at_reset_clock
                : at_switch_ * units_at_reset_clock + (cycles_ - at_switch_) * units_at_core_clock;
        return epoch_ + units / units_at_core_clock;
    }

    void emit(event e) { out_.events.push_back(std::move(e)); }

    std::optional<decode_error> take(const std::vector<std::uint32_t>& r, std::size_t at) {
        const kind k = records::kind_of(r[0]);
        const std::uint32_t value = records::value_of(r[0]);
        if (k == kind::start) {
            // A new epoch, from the reset: the count at the switch is the record's word.
            const bool first = !started_;
            epoch_ = first ? 0 : last_;
            started_ = true;
            previous_count_ = 0;
            cycles_ = 0;
            at_switch_ = r[1];
            const std::string cause = reset_name(value);
            if (cause != "power-on" || !first) {
                emit({.time = epoch_, .kind = event_kind::reset, .text = cause});
            }
            if (first) {
                out_.notes.push_back("the board started from a " + cause + " reset");
            }
        } else if (!started_) {
            return decode_error{"at byte " + std::to_string(at) +
                                ": records before the image's start record: the capture began "
                                "after the board's reset"};
        }
        const kernel::clock_reading t = time_of(r.back());
        last_ = t;
        if (dropped_ != 0) {
            emit({.time = t, .kind = event_kind::dropped, .value = dropped_});
            dropped_ = 0;
        }
        std::string text;
        if (records::has_text(k)) {
            const std::size_t first_text = records::has_word(k) ? 2 : 1;
            for (std::uint32_t n = 0; n < value; ++n) {
                text += static_cast<char>(r[first_text + n / 4] >> records::text_shift(n) & 0xFFU);
            }
        }
        const auto clears = [&] {
            for (const stm32::device::gpio_point line : board::drive_lines) {
                emit({.time = t, .kind = event_kind::line_cleared, .point = line});
            }
        };
        switch (k) {
            case kind::start:
            case kind::dropped:
                break;
            case kind::line_set:
            case kind::line_clear:
                emit({.time = t,
                      .kind = k == kind::line_set ? event_kind::line_set : event_kind::line_cleared,
                      .point = records::line_of(value)});
                break;
            case kind::safe_state:
                clears();
                break;
            case kind::conversion:
                emit({.time = t, .kind = event_kind::adc_read, .value = value});
                break;
            case kind::put:
                emit({.time = t,
                      .kind = event_kind::put,
                      .x = static_cast<std::int32_t>(records::place_x(r[1])),
                      .y = static_cast<std::int32_t>(records::place_y(r[1])),
                      .text = text});
                break;
            case kind::query:
                emit({.time = t, .kind = event_kind::query, .value = value});
                break;
            case kind::press:
                emit({.time = t, .kind = event_kind::press});
                break;
            case kind::release:
                emit({.time = t,
                      .kind = event_kind::input_changed,
                      .point = stm32::device::pa0,
                      .value = 0});
                break;
            case kind::fatal:
                last_fatal_ = out_.events.size();
                emit({.time = t, .kind = event_kind::fatal});
                clears();
                break;
            case kind::message: {
                if (!last_fatal_) {
                    break;  // its fatal error's record was lost
                }
                event& fatal = out_.events[*last_fatal_];
                fatal.text = text;
                out_.notes.push_back("fatal error at " +
                                     std::to_string(fatal.time / kernel::ticks_per_microsecond) +
                                     " us: " + scenario::escaped(text));
                last_fatal_.reset();
                break;
            }
        }
        return std::nullopt;
    }

    decoded out_;
    std::optional<std::size_t> last_fatal_;  // the fatal error whose message comes next
    std::vector<std::uint32_t> pending_;
    bool resync_ = false;
    bool started_ = false;
    std::uint32_t dropped_ = 0;
    kernel::clock_reading epoch_ = 0;  // the epoch's start, in 180 MHz ticks
    kernel::clock_reading last_ = 0;   // the last record's time
    std::uint32_t previous_count_ = 0;
    std::uint64_t cycles_ = 0;  // since the epoch's reset, the wraps counted
    std::uint64_t at_switch_ = 0;
};

}  // namespace

std::variant<decoded, decode_error> decode_capture(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return decode_error{"the capture is empty: no byte came from the SWO pin"};
    }
    auto read = read_packets(bytes);
    if (const auto* failed = std::get_if<packet_error>(&read)) {
        return decode_error{failed->reason};
    }
    record_reader reader;
    for (const packet& p : std::get<std::vector<packet>>(read)) {
        if (p.what == packet::type::overflow) {
            reader.overflow();
            continue;
        }
        if (p.what != packet::type::source || p.hardware || p.port != records::stimulus_port) {
            continue;
        }
        if (p.size != 4) {
            return decode_error{"garbage at byte " + std::to_string(p.at) + ": a write of " +
                                std::to_string(p.size) +
                                " bytes to port 0, which carries the image's 32-bit records"};
        }
        if (const auto failed = reader.word(p.payload, p.at)) {
            return *failed;
        }
    }
    return reader.finish();
}

std::string trace_text(const decoded& trace) {
    std::string text;
    for (const scenario::event& e : trace.events) {
        if (const std::string line = scenario::trace_line(e); !line.empty()) {
            text += line;
            text += '\n';
        }
    }
    return text;
}

}  // namespace swo
