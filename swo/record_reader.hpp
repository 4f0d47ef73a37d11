#pragma once
// The image's records (board/common/trace_records.hpp) from the words of stimulus port 0, in
// order, turned into the trace's events and timed from their cycle counts (capture_decoder.hpp).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "scenario/event.hpp"

namespace swo {

struct decode_error {
    std::string reason;
};

class record_reader {
  public:
    using event_sink = std::function<void(const scenario::event&)>;
    using note_sink = std::function<void(const std::string&)>;
    record_reader(event_sink on_event, note_sink on_note)
        : on_event_{std::move(on_event)}, on_note_{std::move(on_note)} {}

    // One word of port 0, whose packet began at byte `at`.
    std::optional<decode_error> word(std::uint32_t w, std::size_t at);
    // A write lost in the ITM: the record it belonged to is gone.
    void overflow();
    // The capture's end, at byte `size`, cut inside a packet from byte `cut` on, if so. A record
    // it cuts is left out: the trace ends with the one before.
    std::optional<decode_error> finish(std::size_t size, std::optional<std::size_t> cut);

  private:
    kernel::clock_reading time_of(std::uint32_t count);
    std::optional<decode_error> take(std::size_t at);
    void emit(const scenario::event& e);
    void clears(kernel::clock_reading t);
    void flush_fatal();

    event_sink on_event_;
    note_sink on_note_;
    // A fatal error's event and its four clears, held until its message (or any other record)
    // comes: the message is the event's text.
    std::vector<scenario::event> fatal_;
    std::vector<std::uint32_t> pending_;  // the record under way, at most its longest
    std::size_t pending_at_ = 0;          // its first word's byte
    bool resync_ = false;
    bool started_ = false;
    std::uint64_t dropped_ = 0;
    kernel::clock_reading epoch_ = 0;  // the epoch's start, in 180 MHz ticks
    kernel::clock_reading last_ = 0;   // the last record's time
    std::uint32_t previous_count_ = 0;
    std::uint64_t cycles_ = 0;  // since the epoch's reset, the wraps counted
    std::uint64_t at_switch_ = 0;
};

}  // namespace swo
