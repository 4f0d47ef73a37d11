// sevrin-swo as a person runs it on a capture: the trace on standard output, the start's reset
// and the fatal errors on standard error; a capture that holds no trace refused with status 2.
#include <gtest/gtest.h>

#include <string>

#include "board/common/trace_records.hpp"
#include "support/command_run.hpp"

namespace {

namespace records = board::trace_records;
using records::kind;

// Port 0's 32-bit writes, as the ITM sends them.
std::string capture_of(std::initializer_list<std::uint32_t> words) {
    std::string out;
    for (const std::uint32_t w : words) {
        out += '\x03';
        for (int k = 0; k < 4; ++k) {
            out += static_cast<char>(w >> (8 * k) & 0xFFU);
        }
    }
    return out;
}

TEST(SevrinSwo, WritesTheTraceAndSaysHowTheBoardStarted) {
    const test_support::scratch folder{"swo-cli"};
    // A pin reset, the switch at 16,000 counts (1 ms), a conversion 1 ms later at 180 MHz.
    const std::string capture =
        capture_of({records::header(kind::start, 0x04), 16'000, 16'090,
                    records::header(kind::conversion, 2048), 16'000 + 180'000});
    const test_support::command_outcome run =
        folder.run(SEVRIN_SWO_PATH, folder.file("swo.bin", capture));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0 reset pin\n2000 adc 2048\n2000 end\n");
    EXPECT_EQ(run.err, "sevrin-swo: the board started from a pin reset\n");
}

TEST(SevrinSwo, RefusesWhatHoldsNoTraceWithOneLineAndStatus2) {
    const test_support::scratch folder{"swo-cli-bad"};
    const std::string start = capture_of({records::header(kind::start, 0x0E), 16'000, 16'090});
    const std::pair<std::string, std::string> cases[] = {
        {folder.file("empty.bin", ""), "empty"},
        {folder.file("cut.bin", start + "\x03\x01\x02"), "truncated"},
        {folder.file("noise.bin", start + capture_of({0x1234'5678})), "garbage"},
        {(folder.path() / "missing.bin").string(), "cannot be opened"},
        {"", "usage"},
        {"a b", "usage"},
    };
    for (const auto& [arguments, reason] : cases) {
        const test_support::command_outcome run = folder.run(SEVRIN_SWO_PATH, arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_NE(run.err.find(reason), std::string::npos) << arguments << ": " << run.err;
    }
}

}  // namespace
