// The text of a reading line, built by the firmware's own code on the core.
#include <array>
#include <cstdint>
#include <string_view>

#include "harness.hpp"
#include "reading_line.hpp"
#include "target_tests.hpp"

namespace {

struct line_case {
    std::uint32_t value;
    std::string_view suffix;
    std::string_view text;
};
constexpr line_case line_cases[] = {
    {0, " mmHg", "0 mmHg   "},
    {9, " mmHg", "9 mmHg   "},
    {10, " mmHg", "10 mmHg   "},
    {247, " mmHg", "247 mmHg   "},
    {4'294'967'295U, " mmHg", "4294967295 mmHg   "},
    {7, "", "7   "},
    {175, " mmHg-korot", "175 mmHg-korot   "},
    {4'294'967'295U, " mmHg-korot", "4294967295 mmHg-korot   "},
};

}  // namespace

namespace target_tests {

void reading_lines() {
    for (const line_case& c : line_cases) {
        std::array<char, 32> out{};
        const std::size_t length = reading_line::compose(out, c.value, c.suffix);
        harness::check_equal(std::string_view{out.data(), length}, c.text,
                             {"composed line of", c.value});
    }
    // make sizes its buffer from the suffix: the longest value must just fit.
    harness::check_equal(reading_line::make(0, " mmHg").text(), "0 mmHg   ", "make, 0 mmHg");
    harness::check_equal(reading_line::make(4'294'967'295U, " mmHg").text(), "4294967295 mmHg   ",
                         "make, ten digits");
    harness::check_equal(reading_line::make(4'294'967'295U, "").text(), "4294967295   ",
                         "make, no suffix");
    harness::check_equal(reading_line::make(4'294'967'295U, " mmHg-korot").text(),
                         "4294967295 mmHg-korot   ", "make, Korotkoff line");
}

}  // namespace target_tests
