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
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "itm_packets.hpp"
#include "record_reader.hpp"
#include "scenario/event.hpp"

namespace swo {

// A capture decoded as it arrives, in pieces of any size: each event goes to on_event as soon as
// it is whole (a fatal error's once its message is in), so that memory stays the same however long
// the capture; the notes (why the board started, each fatal error's message, where the capture
// was cut) go to on_note.
class capture_decoder {
  public:
    capture_decoder(record_reader::event_sink on_event, record_reader::note_sink on_note)
        : records_{std::move(on_event), std::move(on_note)} {}

    // The next bytes; or why they hold no trace: garbage (a packet or a word that is no part of
    // a record, a record of no kind there is or longer than the image writes), records without
    // the start record before them. Nothing is taken after an error.
    std::optional<decode_error> feed(std::span<const std::uint8_t> bytes);
    // The capture's end: the trace ends with the last whole record (a capture cut inside a
    // packet or a record, as a debugger stopped mid-way leaves it, says so in a note). An empty
    // capture, or one without the start record, is refused.
    std::optional<decode_error> finish();

  private:
    packet_reader packets_;
    record_reader records_;
    std::vector<packet> fed_;  // the packets of the piece being fed
    std::size_t bytes_ = 0;    // fed so far
    bool failed_ = false;
};

struct decoded {
    std::vector<scenario::event> events;  // in the trace's order, the end last
    std::vector<std::string> notes;
};

// A whole capture at once, by capture_decoder.
std::variant<decoded, decode_error> decode_capture(std::span<const std::uint8_t> bytes);

// The decoded events as the trace's text, a line each.
std::string trace_text(const decoded& trace);

}  // namespace swo
