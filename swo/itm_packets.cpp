#include "itm_packets.hpp"

namespace swo {

namespace {

constexpr std::uint8_t overflow_header = 0x70;
constexpr std::uint8_t continuation = 0x80;
// A synchronization packet: five zero bytes at least (40 of the 47 zero bits), then 0x80.
constexpr unsigned sync_zero_bytes = 5;
constexpr std::uint8_t sync_end = 0x80;
// Global timestamps (GTS1, GTS2); their payloads run on while bit 7 is set, at most 6 bytes.
constexpr std::uint8_t global_timestamp_1 = 0x94;
constexpr std::uint8_t global_timestamp_2 = 0xB4;
constexpr unsigned longest_payload = 6;

std::string at_byte(std::size_t offset) {
    return "at byte " + std::to_string(offset);
}

}  // namespace

std::optional<packet_error> packet_reader::feed(std::span<const std::uint8_t> bytes,
                                                std::vector<packet>& out) {
    for (const std::uint8_t byte : bytes) {
        if (auto failed = take(byte, out)) {
            return failed;
        }
        ++offset_;
    }
    return std::nullopt;
}

std::optional<std::size_t> packet_reader::unfinished() const {
    return state_ == state::header ? std::nullopt : std::optional{current_.at};
}

std::optional<packet_error> packet_reader::take(std::uint8_t byte, std::vector<packet>& out) {
    const auto done = [&] {
        out.push_back(current_);
        state_ = state::header;
        return std::nullopt;
    };
    switch (state_) {
        case state::header:
            current_ = {.what = packet::type::source, .at = offset_};
            taken_ = 0;
            if ((byte & 0x03U) != 0) {
                current_.hardware = (byte & 0x04U) != 0;
                current_.port = byte >> 3;
                current_.size = (byte & 0x03U) == 3 ? 4U : byte & 0x03U;
                state_ = state::payload;
                return std::nullopt;
            }
            if (byte == 0) {
                current_.what = packet::type::sync;
                taken_ = 1;  // the zeros so far
                state_ = state::sync;
                return std::nullopt;
            }
            if (byte == overflow_header) {
                current_.what = packet::type::overflow;
                return done();
            }
            if ((byte & 0x0FU) == 0 || byte == global_timestamp_1 || byte == global_timestamp_2 ||
                (byte & 0x0BU) == 0x08U) {
                // A timestamp (0bCTTT0000, the global ones) or an extension (0bCxxx1x00): bytes
                // follow while the C bit is set, the header's for the first.
                current_.what =
                    (byte & 0x0BU) == 0x08U ? packet::type::extension : packet::type::timestamp;
                if ((byte & continuation) == 0) {
                    return done();
                }
                state_ = state::continued;
                return std::nullopt;
            }
            return packet_error{"garbage " + at_byte(offset_) + ": no packet begins with " +
                                std::to_string(byte)};
        case state::payload:
            current_.payload |= std::uint32_t{byte} << (8 * taken_);
            return ++taken_ == current_.size ? done() : std::nullopt;
        case state::sync:
            if (byte == 0) {
                // Counted no further than the packet needs: a run of zeros may be long.
                taken_ = taken_ < sync_zero_bytes ? taken_ + 1 : taken_;
                return std::nullopt;
            }
            if (taken_ < sync_zero_bytes || byte != sync_end) {
                return packet_error{"garbage " + at_byte(current_.at) +
                                    ": zero bytes that end no synchronization packet"};
            }
            return done();
        case state::continued:
            if ((byte & continuation) == 0) {
                return done();
            }
            if (++taken_ == longest_payload) {
                return packet_error{"garbage " + at_byte(current_.at) +
                                    ": a timestamp or extension without its end"};
            }
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace swo
