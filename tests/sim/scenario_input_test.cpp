// The shared readers of a run's scenario: numbers as typed, presses, the counts script.
#include <gtest/gtest.h>

#include <istream>
#include <sstream>
#include <streambuf>

#include "scenario/counts_file.hpp"
#include "scenario/number_text.hpp"
#include "scenario/presses.hpp"

namespace {

using namespace scenario;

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

TEST(Presses, AreParsedAsMillisecondsAndAWidthInMicroseconds) {
    const auto plain = parse_press("1500", 10'000);
    ASSERT_TRUE(std::holds_alternative<button_press>(plain));
    EXPECT_EQ(std::get<button_press>(plain).at_ms, 1500);
    EXPECT_EQ(std::get<button_press>(plain).width_us, 100'000);
    const auto narrow = parse_press("7:1", 10'000);
    ASSERT_TRUE(std::holds_alternative<button_press>(narrow));
    EXPECT_EQ(std::get<button_press>(narrow).width_us, 1);
    for (const char* refused : {"", ":", "10:", ":5", "10:0", "10:5:6", "10:-5", "-10", "1.5",
                                "10:1.5", "10001", "10:3600000001", "10 :5", "0x10"}) {
        EXPECT_TRUE(std::holds_alternative<std::string>(parse_press(refused, 10'000)))
            << "'" << refused << "'";
    }
}

TEST(Presses, AreASetAndOverlappingOnesMerge) {
    struct interval_case {
        const char* name;
        std::vector<button_press> presses;
        std::vector<std::pair<std::int64_t, std::int64_t>> high_us;
    };
    const interval_case cases[] = {
        {"apart, in any order",
         {{3000, 100'000}, {1000, 100'000}},
         {{1'000'000, 1'100'000}, {3'000'000, 3'100'000}}},
        {"overlapping", {{1100, 100'000}, {1000, 150'000}}, {{1'000'000, 1'200'000}}},
        {"touching: a press of its own",
         {{1000, 100'000}, {1100, 100'000}},
         {{1'000'000, 1'100'000}, {1'100'000, 1'200'000}}},
        {"one inside another", {{1000, 500'000}, {1100, 1}}, {{1'000'000, 1'500'000}}},
        {"the same instant: the longer counts",
         {{1000, 1}, {1000, 50'000}},
         {{1'000'000, 1'050'000}}},
        {"a millisecond apart, half a millisecond wide",
         {{2, 500}, {1, 500}},
         {{1000, 1500}, {2000, 2500}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::int64_t, std::int64_t>> got;
        for (const high_interval& high : pa0_high_intervals(c.presses)) {
            got.emplace_back(high.rises_us, high.falls_us);
        }
        EXPECT_EQ(got, c.high_us) << c.name;
    }
}

// A file that never ends, like /dev/zero or a pipe from `yes`: the pattern over and over.
class endless_buffer : public std::streambuf {
  public:
    explicit endless_buffer(const std::string& pattern) {
        while (block_.size() < 4096) {
            block_ += pattern;
        }
        setg(block_.data(), block_.data(), block_.data() + block_.size());
    }

  protected:
    int_type underflow() override {
        bytes_served_ += block_.size();
        setg(block_.data(), block_.data(), block_.data() + block_.size());
        return traits_type::to_int_type(block_[0]);
    }

  public:
    std::size_t bytes_served_ = 0;

  private:
    std::string block_;
};

TEST(CountsFile, AFileWithoutEndIsRefusedAtTheSizeLimitAndALongWordAtOnce) {
    endless_buffer counts{"7 "};
    std::istream endless_counts{&counts};
    const auto too_big = read_counts(endless_counts, "yes");
    ASSERT_TRUE(std::holds_alternative<refusal>(too_big));
    EXPECT_NE(std::get<refusal>(too_big).reason.find("larger than 16 MiB"), std::string::npos)
        << std::get<refusal>(too_big).reason;
    EXPECT_LE(counts.bytes_served_, max_counts_file_bytes + std::size_t{128} * 1024);

    endless_buffer zeros{std::string(1, '\0')};
    std::istream endless_word{&zeros};
    const auto long_word = read_counts(endless_word, "zero");
    ASSERT_TRUE(std::holds_alternative<refusal>(long_word));
    EXPECT_NE(std::get<refusal>(long_word).reason.find("count 1 "), std::string::npos);
    EXPECT_LE(zeros.bytes_served_, 128U * 1024);  // the first chunk, not the limit
}

TEST(CountsFile, TakesCountsUpToTheLimitAndRefusesWordsThatAreNoCount) {
    // Exactly at the limit: 4 digits and a newline, then padding of white space.
    std::string at_limit;
    while (at_limit.size() + 5 <= max_counts_file_bytes) {
        at_limit += "4095\n";
    }
    at_limit.resize(max_counts_file_bytes, ' ');
    std::istringstream full{at_limit};
    const auto read = read_counts(full, "full");
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint16_t>>(read));
    EXPECT_EQ(std::get<std::vector<std::uint16_t>>(read).size(), max_counts_file_bytes / 5);

    for (const char* refused : {"12 04095", "12 40950", "1 +1", "0x1", "12\t12a"}) {
        std::istringstream in{refused};
        EXPECT_TRUE(std::holds_alternative<refusal>(read_counts(in, "t"))) << refused;
    }
    std::istringstream leading_zeros{"0042\r\n\f7"};
    const auto small = read_counts(leading_zeros, "t");
    ASSERT_TRUE(std::holds_alternative<std::vector<std::uint16_t>>(small));
    EXPECT_EQ(std::get<std::vector<std::uint16_t>>(small), (std::vector<std::uint16_t>{42, 7}));
}

}  // namespace
