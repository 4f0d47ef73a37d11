#pragma once
// Hex digits as the remote protocol writes them: numbers most significant digit first, gdb's
// replies in lower case, either case taken.
#include <cstdint>
#include <optional>
#include <string>

namespace emu::gdb {

inline constexpr char hex_digits[] = "0123456789abcdef";

constexpr std::optional<std::uint8_t> hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<std::uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<std::uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<std::uint8_t>(c - 'A' + 10);
    }
    return std::nullopt;
}

// value in hex, with zeros before it to at least width digits.
inline std::string to_hex(std::uint64_t value, unsigned width = 1) {
    std::string digits;
    for (unsigned n = 0; n < width || value != 0; ++n, value >>= 4) {
        digits.insert(digits.begin(), hex_digits[value & 0xFU]);
    }
    return digits;
}

}  // namespace emu::gdb
