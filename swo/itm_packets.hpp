#pragma once
// The packets of an SWO capture: the byte stream of the ITM and the DWT as the TPIU sends them
// in NRZ with the formatter bypassed (ARMv7-M appendix D4), as openocd's -output FILE keeps them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace swo {

struct packet {
    enum class type {
        source,     // a stimulus port's write (software) or the DWT's (hardware)
        overflow,   // a write the ITM's FIFO could not take was lost
        sync,       // at least 47 zero bits and a one: the byte boundary
        timestamp,  // a local or global timestamp
        extension,  // the stimulus port page and the like
    };
    type what;
    std::size_t at;             // its first byte's offset in the capture
    bool hardware = false;      // a source packet of the DWT
    unsigned port = 0;          // a source packet's port (the DWT's discriminator)
    unsigned size = 0;          // a source packet's payload bytes: 1, 2 or 4
    std::uint32_t payload = 0;  // the lowest byte first
};

struct packet_error {
    std::string reason;  // one line, naming the byte's offset
};

// The packets of a capture that arrives in pieces of any size; a packet may span pieces.
class packet_reader {
  public:
    // The packets the bytes complete, in order, appended to `out`; or why the bytes are none: a
    // header no packet has, a sync pattern broken off, a timestamp without its end (garbage).
    std::optional<packet_error> feed(std::span<const std::uint8_t> bytes, std::vector<packet>& out);
    // The first byte of the packet the bytes so far end inside; none when they end between two.
    std::optional<std::size_t> unfinished() const;

  private:
    enum class state { header, payload, sync, continued };
    std::optional<packet_error> take(std::uint8_t byte, std::vector<packet>& out);

    state state_ = state::header;
    packet current_{.what = packet::type::source, .at = 0};
    unsigned taken_ = 0;      // of the packet's bytes after its header: payload, zeros or more
    std::size_t offset_ = 0;  // the next byte's in the capture
};

}  // namespace swo
