#pragma once
// SWO captures built byte by byte as the ITM sends them (ARMv7-M appendix D4), holding the
// image's records (board/common/trace_records.hpp).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "board/common/trace_records.hpp"

namespace swo_tests {

using bytes = std::vector<std::uint8_t>;

// 1 ms at 16 MHz: the counts at the clock's switch in these captures.
constexpr std::uint32_t at_switch = 16'000;

// A capture, packet by packet.
struct capture {
    bytes out;
    capture& packet(std::uint8_t header, std::uint32_t payload, unsigned size) {
        out.push_back(header);
        for (unsigned k = 0; k < size; ++k) {
            out.push_back(static_cast<std::uint8_t>(payload >> (8 * k)));
        }
        return *this;
    }
    // A 32-bit write to stimulus port 0.
    capture& word(std::uint32_t w) { return packet(0x03, w, 4); }
    capture& words(std::initializer_list<std::uint32_t> ws) {
        for (const std::uint32_t w : ws) {
            word(w);
        }
        return *this;
    }
    capture& raw(std::initializer_list<std::uint8_t> bs) {
        out.insert(out.end(), bs);
        return *this;
    }
    capture& start(std::uint32_t flags, std::uint32_t switch_count = at_switch) {
        return words({board::trace_records::header(board::trace_records::kind::start, flags),
                      switch_count, switch_count + 90});
    }
    capture& event(board::trace_records::kind k, std::uint32_t value, std::uint32_t count) {
        return words({board::trace_records::header(k, value), count});
    }
    capture& text_record(board::trace_records::kind k, std::initializer_list<std::uint32_t> body,
                         std::string_view text, std::uint32_t count) {
        word(board::trace_records::header(k, static_cast<std::uint32_t>(text.size())));
        words(body);
        for (std::size_t k4 = 0; k4 < text.size(); k4 += 4) {
            std::uint32_t packed = 0;
            for (std::size_t n = k4; n < text.size() && n < k4 + 4; ++n) {
                packed |= std::uint32_t{static_cast<unsigned char>(text[n])} << (8 * (n - k4));
            }
            word(packed);
        }
        return word(count);
    }
    std::string text() const { return {out.begin(), out.end()}; }
};

}  // namespace swo_tests
