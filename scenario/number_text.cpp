#include "scenario/number_text.hpp"

#include <charconv>

namespace scenario {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<std::uint64_t> parse_whole_number(std::string_view text) {
    if (!all_digits(text) || text.size() > 19) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);  // cannot fail: 19 digits
    return value;
}

std::optional<double> parse_decimal(std::string_view text) {
    const std::string_view unsigned_part = text.starts_with('-') ? text.substr(1) : text;
    const auto point = unsigned_part.find('.');
    if (!all_digits(unsigned_part.substr(0, point)) ||
        (point != std::string_view::npos && !all_digits(unsigned_part.substr(point + 1)))) {
        return std::nullopt;
    }
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
    if (error != std::errc{} || rest != end) {
        return std::nullopt;  // beyond the range of a double
    }
    return value;
}

}  // namespace scenario
