#pragma once
// The one way the monitor writes to the screen: a number, a unit and three blanks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "board/lcd_std_out.hpp"

namespace reading_line {

inline constexpr std::size_t max_digits = 10;  // 4,294,967,295
inline constexpr std::size_t trailing_blanks = 3;

// Writes the decimal digits of value (no leading zeros, no blank before them), then suffix,
// then three blanks, into out; returns the length. out must hold max_digits +
// suffix.size() + trailing_blanks characters (a fatal error otherwise).
std::size_t compose(std::span<char> out, std::uint32_t value, std::string_view suffix);

// A line sized for its suffix, built on the caller's stack.
template <std::size_t N>
struct line {
    std::array<char, max_digits + (N - 1) + trailing_blanks> chars{};
    std::size_t length = 0;
    std::string_view text() const { return {chars.data(), length}; }
};

template <std::size_t N>
line<N> make(std::uint32_t value, const char (&suffix)[N]) {
    line<N> result;
    result.length = compose(result.chars, value, std::string_view{suffix, N - 1});
    return result;
}

// Draws the line with its first character's top-left corner at (x, y), x and y non-negative.
template <std::size_t N>
void print(std::int32_t x, std::int32_t y, std::uint32_t value, const char (&suffix)[N]) {
    const line<N> text = make(value, suffix);
    lcd_std_out::put(x, y, text.text());
}

}  // namespace reading_line
