#include "itm_packets.hpp"

namespace swo {

namespace {

constexpr std::uint8_t overflow_header = 0x70;
constexpr std::uint8_t continuation = 0x80;
// A synchronization packet: five zero bytes at least (40 of the 47 zero bits), then 0x80.
constexpr std::size_t sync_zero_bytes = 5;
constexpr std::uint8_t sync_end = 0x80;
// Global timestamps (GTS1, GTS2); their payloads run on while bit 7 is set, at most 6 bytes.
constexpr std::uint8_t global_timestamp_1 = 0x94;
constexpr std::uint8_t global_timestamp_2 = 0xB4;
constexpr std::size_t longest_payload = 6;

std::string at_byte(std::size_t offset) {
    return "at byte " + std::to_string(offset);
}

class reader {
  public:
    explicit reader(std::span<const std::uint8_t> bytes) : bytes_{bytes} {}

    std::variant<std::vector<packet>, packet_error> all() {
        std::vector<packet> packets;
        while (next_ < bytes_.size()) {
            const std::size_t start = next_;
            const std::uint8_t header = bytes_[next_++];
            packet p{.what = packet::type::source, .at = start};
            if ((header & 0x03U) != 0) {
                p.hardware = (header & 0x04U) != 0;
                p.port = header >> 3;
                p.size = (header & 0x03U) == 3 ? 4U : header & 0x03U;
                for (unsigned k = 0; k < p.size; ++k) {
                    if (next_ == bytes_.size()) {
                        return truncated(start);
                    }
                    p.payload |= std::uint32_t{bytes_[next_++]} << (8 * k);
                }
            } else if (header == 0) {
                p.what = packet::type::sync;
                std::size_t zeros = 1;
                while (next_ < bytes_.size() && bytes_[next_] == 0) {
                    ++zeros;
                    ++next_;
                }
                if (next_ == bytes_.size()) {
                    return truncated(start);
                }
                if (zeros < sync_zero_bytes || bytes_[next_] != sync_end) {
                    return packet_error{"garbage " + at_byte(start) +
                                        ": zero bytes that end no synchronization packet"};
                }
                ++next_;
            } else if (header == overflow_header) {
                p.what = packet::type::overflow;
            } else if ((header & 0x0FU) == 0 || header == global_timestamp_1 ||
                       header == global_timestamp_2 || (header & 0x0BU) == 0x08U) {
                // A timestamp (0bCTTT0000, the global ones) or an extension (0bCxxx1x00): bytes
                // follow while the C bit is set, the header's for the first.
                p.what =
                    (header & 0x0BU) == 0x08U ? packet::type::extension : packet::type::timestamp;
                bool more = (header & continuation) != 0;
                for (std::size_t n = 0; more; ++n) {
                    if (n == longest_payload) {
                        return packet_error{"garbage " + at_byte(start) +
                                            ": a timestamp or extension without its end"};
                    }
                    if (next_ == bytes_.size()) {
                        return truncated(start);
                    }
                    more = (bytes_[next_++] & continuation) != 0;
                }
            } else {
                return packet_error{"garbage " + at_byte(start) + ": no packet begins with " +
                                    std::to_string(header)};
            }
            packets.push_back(p);
        }
        return packets;
    }

  private:
    packet_error truncated(std::size_t start) const {
        return packet_error{"a truncated packet " + at_byte(start) +
                            ": the capture ends inside it"};
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

}  // namespace

std::variant<std::vector<packet>, packet_error> read_packets(std::span<const std::uint8_t> bytes) {
    return reader{bytes}.all();
}

}  // namespace swo
