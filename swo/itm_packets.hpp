#pragma once
// The packets of an SWO capture: the byte stream of the ITM and the DWT as the TPIU sends them
// in NRZ with the formatter bypassed (ARMv7-M appendix D4), as openocd's -output FILE keeps them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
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

// Every packet, in order; or why the bytes are none: a packet that the capture ends inside
// (truncated), a header no packet has or a sync pattern broken off (garbage).
std::variant<std::vector<packet>, packet_error> read_packets(std::span<const std::uint8_t> bytes);

}  // namespace swo
