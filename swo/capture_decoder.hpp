#pragma once
// An SWO capture of the image's own trace turned back into the trace's events: the image's
// records (board/common/trace_records.hpp) from the 32-bit writes to stimulus port 0, each timed
// from the cycle counter. Other ports, the DWT's packets, timestamps, extensions and
// synchronization packets are skipped; an overflow is a record lost.
//
// The time: DWT_CYCCNT, wrapped at 32 bits (each wrap is counted, which holds while no two
// records lie 2^32 cycles apart), at the reset clock up to the start record's count and at the
// core clock after it, in microseconds since the reset that began the capture. After a later
// reset (a later start record) the times go on from the last record before it, the time between
// that record and the reset being unknown to the capture.
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "scenario/event.hpp"

namespace swo {

struct decoded {
    std::vector<scenario::event> events;  // in the trace's order, the end last
    // The fatal errors' messages, with their events' times, and why the first start happened.
    std::vector<std::string> notes;
};

struct decode_error {
    std::string reason;
};

// Bad input: an empty capture, a truncated packet, garbage (a packet or a word that is no part of
// a record, a record of no kind there is), records without the start record before them.
std::variant<decoded, decode_error> decode_capture(std::span<const std::uint8_t> bytes);

// The decoded events as the trace's text, a line each.
std::string trace_text(const decoded& trace);

}  // namespace swo
