#include "gdb/packets.hpp"

#include "gdb/hex.hpp"

namespace emu::gdb {

namespace {

constexpr char escape_byte = '}';
constexpr std::uint8_t escape_xor = 0x20;
constexpr char interrupt_byte = 0x03;

}  // namespace

std::uint8_t checksum(std::string_view bytes) {
    unsigned sum = 0;
    for (const char c : bytes) {
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<std::uint8_t>(sum & 0xFFU);
}

std::string frame(std::string_view payload) {
    std::string body;
    body.reserve(payload.size() + 8);
    for (const char c : payload) {
        // '*' too: gdb would read it as a run-length mark in a reply.
        if (c == '$' || c == '#' || c == escape_byte || c == '*') {
            body += escape_byte;
            body += static_cast<char>(static_cast<std::uint8_t>(c) ^ escape_xor);
        } else {
            body += c;
        }
    }
    std::string framed{"$"};
    framed += body;
    framed += '#';
    framed += to_hex(checksum(body), 2);
    return framed;
}

void packet_reader::feed(std::string_view bytes) {
    for (const char c : bytes) {
        switch (state_) {
            case state::between:
                if (c == '$') {
                    start_packet();
                } else if (c == interrupt_byte) {
                    items_.push_back({item::kind::interrupt, {}});
                } else if (c == '+') {
                    items_.push_back({item::kind::ack, {}});
                } else if (c == '-') {
                    items_.push_back({item::kind::nak, {}});
                }
                // Anything else between packets is line noise: dropped.
                break;
            case state::payload:
            case state::escaped:
                if (c == '#') {
                    // An escape with nothing after it leaves the packet malformed.
                    bad_digit_ = bad_digit_ || state_ == state::escaped;
                    state_ = state::checksum_high;
                    break;
                }
                if (c == '$') {
                    // A packet that never ended: gdb has started another.
                    end_packet(false);
                    start_packet();
                    break;
                }
                sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
                if (++raw_length_ > max_packet) {
                    overlong_ = true;
                }
                if (state_ == state::escaped) {
                    if (!overlong_) {
                        payload_ += static_cast<char>(static_cast<std::uint8_t>(c) ^ escape_xor);
                    }
                    state_ = state::payload;
                } else if (c == escape_byte) {
                    state_ = state::escaped;
                } else if (!overlong_) {
                    payload_ += c;
                }
                break;
            case state::checksum_high:
            case state::checksum_low: {
                const std::optional<std::uint8_t> digit = hex_digit_value(c);
                bad_digit_ = bad_digit_ || !digit;
                if (state_ == state::checksum_high) {
                    received_sum_ = static_cast<std::uint8_t>(digit.value_or(0) << 4);
                    state_ = state::checksum_low;
                } else {
                    received_sum_ = static_cast<std::uint8_t>(received_sum_ | digit.value_or(0));
                    end_packet(!bad_digit_ && !overlong_ && received_sum_ == sum_);
                }
                break;
            }
        }
    }
}

void packet_reader::start_packet() {
    payload_.clear();
    raw_length_ = 1;
    sum_ = 0;
    overlong_ = false;
    bad_digit_ = false;
    state_ = state::payload;
}

void packet_reader::end_packet(bool intact) {
    items_.push_back({intact ? item::kind::packet : item::kind::corrupt,
                      intact ? std::move(payload_) : std::string{}});
    payload_.clear();
    state_ = state::between;
}

std::optional<packet_reader::item> packet_reader::next() {
    if (items_.empty()) {
        return std::nullopt;
    }
    item front = std::move(items_.front());
    items_.pop_front();
    return front;
}

void packet_reader::reset() {
    state_ = state::between;
    payload_.clear();
    items_.clear();
}

}  // namespace emu::gdb
