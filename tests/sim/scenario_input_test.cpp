// The shared readers of a run's scenario: numbers as typed.
#include <gtest/gtest.h>

#include "number_text.hpp"

namespace {

using namespace simulator;

TEST(NumberText, TakesPlainDecimalsOnly) {
    struct decimal_case {
        std::string text;
        std::optional<double> value;
    };
    const decimal_case cases[] = {
        {"120", 120.0},   {"2.5", 2.5},
        {"-1", -1.0},     {"0", 0.0},
        {"007.50", 7.5},  {"nan", {}},
        {"NaN", {}},      {"-nan", {}},
        {"inf", {}},      {"-inf", {}},
        {"infinity", {}}, {"0x78", {}},
        {"0x1p7", {}},    {"1.2e2", {}},
        {"1E2", {}},      {"+5", {}},
        {" 120", {}},     {"120 ", {}},
        {"", {}},         {"-", {}},
        {".5", {}},       {"5.", {}},
        {"1.2.3", {}},    {"--1", {}},
        {"12,5", {}},     {std::string(400, '9'), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_decimal(c.text), c.value) << "'" << c.text << "'";
    }
    EXPECT_EQ(parse_whole_number("9999999999999999999"), 9'999'999'999'999'999'999ULL);
    for (const char* refused :
         {"", "-1", "+1", "1.0", "1e3", "0x10", " 1", "10000000000000000000"}) {
        EXPECT_EQ(parse_whole_number(refused), std::nullopt) << "'" << refused << "'";
    }
}

}  // namespace
