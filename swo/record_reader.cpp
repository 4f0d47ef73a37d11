#include "record_reader.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "board/common/drive_lines.hpp"
#include "board/common/trace_records.hpp"
#include "scenario/counts_file.hpp"
#include "scenario/trace_event_form.hpp"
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

// The words of the record that a header begins, the header and the time word included.
std::size_t words_of(std::uint32_t header) {
    const kind k = records::kind_of(header);
    const std::uint32_t value = records::value_of(header);
    return 2U + (records::has_word(k) ? 1U : 0U) +
           (records::has_text(k) ? records::text_words(value) : 0U);
}

std::string at_byte(std::size_t offset) {
    return "at byte " + std::to_string(offset);
}

}  // namespace

std::optional<decode_error> record_reader::word(std::uint32_t w, std::size_t at) {
    if (pending_.empty()) {
        if (resync_ && !records::is_header(w)) {
            return std::nullopt;  // the rest of the record an overflow cut
        }
        resync_ = false;
        if (!records::is_header(w)) {
            return decode_error{"garbage " + at_byte(at) + ": a word that begins no record"};
        }
        if (records::kind_of(w) == kind::dropped) {
            dropped_ += records::value_of(w);
            return std::nullopt;
        }
        if (words_of(w) > records::longest_record_words) {
            return decode_error{"garbage " + at_byte(at) +
                                ": a record longer than the image's queue holds"};
        }
        pending_at_ = at;
    }
    pending_.push_back(w);
    if (pending_.size() == words_of(pending_.front())) {
        std::optional<decode_error> failed = take(at);
        pending_.clear();
        return failed;
    }
    return std::nullopt;
}

void record_reader::overflow() {
    pending_.clear();
    resync_ = true;
    ++dropped_;
}

std::optional<decode_error> record_reader::finish(std::size_t size,
                                                  std::optional<std::size_t> cut) {
    if (size == 0) {
        return decode_error{"the capture is empty: no byte came from the SWO pin"};
    }
    if (!started_) {
        return decode_error{
            "no start record: the capture holds none of the image's records "
            "(its trace is off, or the capture began after the board's reset)"};
    }
    flush_fatal();
    if (cut || !pending_.empty()) {
        const std::size_t from = pending_.empty() ? *cut : pending_at_;
        on_note_("the capture ends inside a " +
                 std::string{pending_.empty() ? "packet" : "record"} + " at byte " +
                 std::to_string(from) + " of " + std::to_string(size) +
                 ": the trace ends with the record before it");
    }
    emit({.time = last_, .kind = event_kind::end});
    return std::nullopt;
}

kernel::clock_reading record_reader::time_of(std::uint32_t count) {
    // Each count after the one before, the wraps counted.
    cycles_ += static_cast<std::uint32_t>(count - previous_count_);
    previous_count_ = count;
    const std::uint64_t units =
        cycles_ <= at_switch_
            ? cycles_ * units_at_reset_clock
            : at_switch_ * units_at_reset_clock + (cycles_ - at_switch_) * units_at_core_clock;
    return epoch_ + units / units_at_core_clock;
}

void record_reader::emit(const event& e) {
    on_event_(e);
}

void record_reader::clears(kernel::clock_reading t) {
    for (const stm32::device::gpio_point line : board::drive_lines) {
        fatal_.push_back({.time = t, .kind = event_kind::line_cleared, .point = line});
    }
}

void record_reader::flush_fatal() {
    for (const event& e : fatal_) {
        emit(e);
    }
    fatal_.clear();
}

std::optional<decode_error> record_reader::take(std::size_t at) {
    const std::vector<std::uint32_t>& r = pending_;
    const kind k = records::kind_of(r[0]);
    const std::uint32_t value = records::value_of(r[0]);
    std::string text;
    if (records::has_text(k)) {
        const std::size_t first_text = records::has_word(k) ? 2 : 1;
        for (std::uint32_t n = 0; n < value; ++n) {
            text += static_cast<char>(r[first_text + n / 4] >> records::text_shift(n) & 0xFFU);
        }
    }
    if (k == kind::message && !fatal_.empty()) {
        event& fatal = fatal_.front();
        fatal.text = text;
        on_note_("fatal error at " + std::to_string(fatal.time / kernel::ticks_per_microsecond) +
                 " us: " + scenario::escaped(text));
    }
    flush_fatal();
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
            on_note_("the board started from a " + cause + " reset");
        }
    } else if (!started_) {
        return decode_error{at_byte(at) +
                            ": records before the image's start record: the capture began "
                            "after the board's reset"};
    }
    const kernel::clock_reading t = time_of(r.back());
    if (t / kernel::ticks_per_microsecond > static_cast<std::uint64_t>(scenario::max_trace_us)) {
        return decode_error{"garbage " + at_byte(pending_at_) +
                            ": a record beyond the longest run, its counts' wraps counted"};
    }
    last_ = t;
    if (dropped_ != 0) {
        const std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
        emit({.time = t,
              .kind = event_kind::dropped,
              .value = static_cast<std::uint32_t>(std::min(dropped_, most))});
        dropped_ = 0;
    }
    switch (k) {
        case kind::start:
        case kind::dropped:
        case kind::message:
            break;
        case kind::line_set:
        case kind::line_clear:
            emit({.time = t,
                  .kind = k == kind::line_set ? event_kind::line_set : event_kind::line_cleared,
                  .point = records::line_of(value)});
            break;
        case kind::safe_state:
            clears(t);
            flush_fatal();
            break;
        case kind::conversion:
            if (value > scenario::max_count) {
                return decode_error{"garbage " + at_byte(pending_at_) + ": a conversion of " +
                                    std::to_string(value) + ", which no 12-bit converter gives"};
            }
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
            // Held: its message is the next record.
            fatal_.push_back({.time = t, .kind = event_kind::fatal});
            clears(t);
            break;
    }
    return std::nullopt;
}

}  // namespace swo
