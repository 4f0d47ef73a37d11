// sevrin-swo as a person runs it on a capture: the trace on standard output, the start's reset
// and the fatal errors on standard error; a capture that holds no trace refused with status 2.
#include <gtest/gtest.h>

#include <string>

#include "board/common/trace_records.hpp"
#include "capture_builder.hpp"
#include "support/command_run.hpp"

namespace {

namespace records = board::trace_records;
using records::kind;

using swo_tests::capture;

TEST(SevrinSwo, WritesTheTraceAndSaysHowTheBoardStarted) {
    const test_support::scratch folder{"swo-cli"};
    // A pin reset, the switch at 16,000 counts (1 ms), a conversion 1 ms later at 180 MHz.
    const std::string sent = capture{}
                                 .words({records::header(kind::start, 0x04), 16'000, 16'090,
                                         records::header(kind::conversion, 2048), 16'000 + 180'000})
                                 .text();
    const test_support::command_outcome run =
        folder.run(SEVRIN_SWO_PATH, folder.file("swo.bin", sent));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0 reset pin\n2000 adc 2048\n2000 end\n");
    EXPECT_EQ(run.err, "sevrin-swo: the board started from a pin reset\n");
}

TEST(SevrinSwo, RefusesWhatHoldsNoTraceWithOneLineAndStatus2) {
    const test_support::scratch folder{"swo-cli-bad"};
    const std::string start =
        capture{}.words({records::header(kind::start, 0x0E), 16'000, 16'090}).text();
    const std::pair<std::string, std::string> cases[] = {
        {folder.file("empty.bin", ""), "empty"},
        {folder.file("page.bin", "\x08"), "no start record"},
        {folder.file("noise.bin", start + capture{}.word(0x1234'5678).text()), "garbage"},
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

TEST(SevrinSwo, DecodesACaptureCutInsideAPacketUpToTheCutAndSaysWhere) {
    const test_support::scratch folder{"swo-cli-cut"};
    // As a debugger's capture ended with Ctrl-C: the last packet cut after two of its bytes.
    const std::string cut = capture{}
                                .words({records::header(kind::start, 0x04), 16'000, 16'090,
                                        records::header(kind::conversion, 2048), 16'000 + 180'000})
                                .raw({0x03, 0x01})
                                .text();
    const test_support::command_outcome run =
        folder.run(SEVRIN_SWO_PATH, folder.file("cut.bin", cut));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "0 reset pin\n2000 adc 2048\n2000 end\n");
    EXPECT_NE(run.err.find("sevrin-swo: the capture ends inside a packet at byte 25 of 27"),
              std::string::npos)
        << run.err;
}

}  // namespace
