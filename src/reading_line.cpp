#include "reading_line.hpp"

#include "board/last_chance_handler.hpp"

namespace reading_line {

std::size_t compose(std::span<char> out, std::uint32_t value, std::string_view suffix) {
    board::check(out.size() >= max_digits + suffix.size() + trailing_blanks,
                 "reading line too short");
    // Digits come out least significant first; at most 10 of them.
    std::array<char, max_digits> reversed{};
    std::size_t digits = 0;
    do {
        reversed[digits++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    std::size_t length = 0;
    while (digits > 0) {
        out[length++] = reversed[--digits];
    }
    for (const char c : suffix) {
        out[length++] = c;
    }
    for (std::size_t i = 0; i < trailing_blanks; ++i) {
        out[length++] = ' ';
    }
    return length;
}

}  // namespace reading_line
