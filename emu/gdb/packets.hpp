#pragma once
// The GDB remote serial protocol's framing (gdb's manual, "Overview" and "Binary Data"): a
// packet is $payload#cc, cc the sum of the payload's bytes modulo 256 in two hex digits; inside
// it, '}' escapes the next byte (XOR 0x20), which gdb does for '$', '#', '}' and '*' in binary
// data. Outside a packet, '+' and '-' acknowledge one, and a 0x03 byte interrupts the target.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace emu::gdb {

// The longest packet taken, $ to checksum (advertised to gdb as PacketSize).
inline constexpr std::size_t max_packet = 0x4000;

std::uint8_t checksum(std::string_view bytes);
// A payload framed for sending: escaped where the protocol needs it, with its checksum.
std::string frame(std::string_view payload);

// What the stream from gdb holds, item by item, as bytes arrive in any pieces.
class packet_reader {
  public:
    struct item {
        enum class kind {
            packet,     // payload unescaped; its checksum matched
            corrupt,    // a packet whose checksum did not match, or too long: asks for a resend
            interrupt,  // 0x03 outside a packet
            ack,        // '+'
            nak,        // '-': resend the last packet
        } what;
        std::string payload;
    };

    void feed(std::string_view bytes);
    std::optional<item> next();
    bool empty() const { return items_.empty(); }
    // Forgets a packet half received (a new connection).
    void reset();

  private:
    enum class state { between, payload, escaped, checksum_high, checksum_low };
    void start_packet();
    void end_packet(bool intact);

    state state_ = state::between;
    std::string payload_;
    std::size_t raw_length_ = 0;
    std::uint8_t sum_ = 0;
    std::uint8_t received_sum_ = 0;
    bool overlong_ = false;
    bool bad_digit_ = false;
    std::deque<item> items_;
};

}  // namespace emu::gdb
