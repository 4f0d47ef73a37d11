// The image's own trace over SWO: with a debugger's set-up (sevrin-emu --debugger) the capture of
// the pin, decoded, is the emulated board's own trace; a slow port drops records and counts them
// without the image waiting for it; without a debugger the pin stays silent; a decoded trace
// replayed gives itself back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "capture_decoder.hpp"
#include "program_runs.hpp"
#include "scenario/trace_comparison.hpp"
#include "support/trace_text.hpp"

namespace {

using namespace emulated_board;
namespace fs = std::filesystem;
using trace = std::vector<traced_event>;

// The default scenario: a measurement from the cuff model, a second after its listing; an image
// that fails ends a second after its fatal error, not after minutes of its indication.
const std::string default_scenario =
    "--press 1000 --after-listing 1000 --until 180000 --after-fatal 1000";

// The capture's trace, or a failure.
trace decoded(const fs::path& capture) {
    std::ifstream in{capture, std::ios::binary};
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>{in},
                                          std::istreambuf_iterator<char>{}};
    const auto result = swo::decode_capture(bytes);
    if (const auto* failed = std::get_if<swo::decode_error>(&result)) {
        ADD_FAILURE() << capture << ": " << failed->reason;
        return {};
    }
    std::istringstream text{swo::trace_text(std::get<swo::decoded>(result))};
    auto read = scenario::read_trace(text, capture.string());
    return std::get<trace>(std::move(read));
}

// The events a board reports: no delay marks, no injected faults, no end.
trace board_events(const trace& t) {
    trace out;
    for (const traced_event& e : t) {
        if (!e.what.starts_with("delay ") && e.what != "resume" && !e.what.starts_with("fault ") &&
            e.what != "end") {
            out.push_back(e);
        }
    }
    return out;
}

// What the image still holds in its queue when a run ends never reaches the pin: the port takes
// a word at each record and kernel tick, and a pass's records leave within some 20 ms.
constexpr std::int64_t queue_tail_us = 100'000;

// The decoded trace holds the run's own events, in order, each within the trace's 1 us, up to
// the decoded trace's end, where at most the run's last queue_tail_us may be missing. A `dropped n`
// stands for exactly n of the run's events, those just before it: the pin's next event must be the
// run's after them. After a reset the pin's times go on from its last record before it (a wait
// without records, a lockup's for the watchdog, leaves no mark): from there they keep the run's
// spans within 1 us. Gives the number of records dropped.
std::uint64_t expect_same_events(const std::string& name, const trace& own, const trace& from_pin) {
    const trace expected = board_events(own);
    const trace got = board_events(from_pin);
    std::size_t next = 0;  // in expected
    std::uint64_t dropped = 0;
    std::int64_t unseen = 0;  // the run's time the pin has not seen, from the last reset
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (got[k].what.starts_with("dropped ")) {
            const std::uint64_t n = std::stoull(got[k].what.substr(8));
            EXPECT_GT(n, 0U) << name << ": event " << k;
            dropped += n;
            next += n;
            continue;
        }
        if (next >= expected.size()) {
            ADD_FAILURE() << name << ": the pin's event " << k << " (" << got[k].us << " "
                          << got[k].what << ") lies past the run's " << expected.size();
            return dropped;
        }
        if (got[k].what.starts_with("reset ") && got[k].what == expected[next].what) {
            unseen = expected[next].us - got[k].us;
            // No longer than the watchdog's longest period with its reset path.
            EXPECT_GE(unseen, 0) << name << ": event " << k;
            EXPECT_LE(unseen, 1'600'000) << name << ": event " << k;
        }
        const bool same = got[k].what == expected[next].what &&
                          std::abs(got[k].us + unseen - expected[next].us) <= 1;
        if (!same) {
            ADD_FAILURE() << name << ": event " << k << ": the pin's " << got[k].us + unseen << " "
                          << got[k].what << ", the run's " << expected[next].us << " "
                          << expected[next].what;
            return dropped;
        }
        ++next;
    }
    if (next < expected.size()) {
        EXPECT_GE(expected[next].us, own.back().us - queue_tail_us)
            << name << ": the pin ends at event " << next << " of " << expected.size() << ", "
            << expected[next].what << " at " << expected[next].us << " us";
    }
    return dropped;
}

TEST(SwoTrace, TheDecodedCaptureIsTheEmulatedBoardsOwnTrace) {
    ASSERT_FALSE(image_path().empty()) << "SEVRIN_IMAGE names the image under test";
    const test_support::scratch folder{"swo"};
    const fs::path worked =
        folder.file("worked", measurement_counts(folder, 1030, test_support::worked_example));
    struct scenario_case {
        const char* name;
        std::string arguments;
        int status;
    };
    const scenario_case cases[] = {
        {"the default scenario", default_scenario, 0},
        {"the converter stuck in a measurement",
         "--press 1000 --until 6000 --fail adc@5000 --after-fatal 1000", 3},
        {"the listing's worked example",
         "--counts " + worked.string() + " --press 1030 --after-listing 500 --until 20000", 0},
        // The times after a watchdog reset go on from power-up, as the run's own do: the cycle
        // counter restarts with the core, and the decoder counts on from the reset's record.
        {"a lockup and the watchdog's reset", "--press 1000 --fail lockup@1500 --until 4000", 0},
    };
    for (const scenario_case& c : cases) {
        const fs::path capture = folder.path() / "swo.bin";
        const program_run run =
            run_emulator(folder, c.arguments + " --debugger --swo " + capture.string());
        EXPECT_EQ(run.complaints, std::vector<std::string>{}) << c.name;
        ASSERT_EQ(run.status, c.status) << c.name << ": " << run.err;
        const trace from_pin = decoded(capture);
        // At the ST-LINK's 2 MHz the port keeps up: nothing is dropped.
        EXPECT_EQ(expect_same_events(c.name, run.trace, from_pin), 0U) << c.name;
        if (c.arguments.find("lockup") != std::string::npos) {
            const auto reset =
                std::find_if(from_pin.begin(), from_pin.end(),
                             [](const traced_event& e) { return e.what == "reset watchdog"; });
            ASSERT_NE(reset, from_pin.end()) << c.name;
            EXPECT_LT(std::next(reset), from_pin.end()) << c.name << ": nothing after the reset";
        }
    }
}

// The put cycles of a run's summary: least, median, most.
struct put_cycles {
    std::uint64_t least = 0;
    std::uint64_t median = 0;
    std::uint64_t most = 0;
};
std::optional<put_cycles> put_cycles_of(const std::string& summary) {
    const std::regex line{
        "put cycles beyond the blanking: least ([0-9]+), median ([0-9]+), "
        "most ([0-9]+)"};
    std::smatch m;
    if (!std::regex_search(summary, m, line)) {
        return std::nullopt;
    }
    return put_cycles{std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
}

TEST(SwoTrace, ASlowPortDropsRecordsAndCountsThemAndThePutsNeverWaitForIt) {
    const test_support::scratch folder{"swo"};
    const fs::path capture = folder.path() / "swo.bin";
    const program_run off = run_emulator(folder, default_scenario + " --summary");
    // The slowest the ST-LINK's prescaler gives from 180 MHz: some 2 kB a second.
    const program_run slow =
        run_emulator(folder, default_scenario + " --summary --debugger --swo-baud 22000 --swo " +
                                 capture.string());
    ASSERT_EQ(off.status, 0) << off.err;
    ASSERT_EQ(slow.status, 0) << slow.err;
    const trace from_pin = decoded(capture);
    const auto bursts = std::count_if(from_pin.begin(), from_pin.end(), [](const traced_event& e) {
        return e.what.starts_with("dropped ");
    });
    // Each burst's count is that burst's alone: the events after it match the run's.
    const std::uint64_t dropped = expect_same_events("a slow port", slow.trace, from_pin);
    EXPECT_GT(dropped, 0U);
    // A few bursts where the queue overflows (the panel's set-up, the list), not a line at each
    // record after the first: a count that never cleared would show on nearly every line.
    EXPECT_LE(bursts, 8) << dropped << " records dropped";

    // Each put's record: its header, place, text and time into the queue, and as much of the
    // queue as the port takes; never a wait for the port, which would cost milliseconds a word.
    constexpr std::uint64_t record_bound = 400;
    const std::optional<put_cycles> without = put_cycles_of(off.out);
    const std::optional<put_cycles> with = put_cycles_of(slow.out);
    ASSERT_TRUE(without && with) << off.out << slow.out;
    EXPECT_LE(with->median, without->median + record_bound);
    EXPECT_LE(with->most, without->most + record_bound);
}

TEST(SwoTrace, WithoutADebuggerThePinStaysSilentAndTheTraceBlocksAreLeftAlone) {
    const test_support::scratch folder{"swo"};
    const fs::path capture = folder.path() / "swo.bin";
    const program_run run =
        run_emulator(folder, "--press 1000 --until 3000 --swo " + capture.string());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.complaints, std::vector<std::string>{});
    ASSERT_TRUE(fs::exists(capture));
    EXPECT_EQ(fs::file_size(capture), 0U);
}

// A trace as sevrin-swo writes it.
fs::path written(const test_support::scratch& folder, const std::string& name, const trace& t) {
    return folder.file(name, test_support::text_of(t));
}

void expect_agreement(const std::string& name, const trace& first, const trace& second) {
    for (const scenario::finding& f : scenario::compare_traces(first, second)) {
        ADD_FAILURE() << name << ": " << describe(f, "board", "replayed");
    }
}

TEST(SwoTrace, ADecodedTraceReplayedGivesItselfBackFromPowerUpAndFromTheResetPin) {
    const test_support::scratch folder{"swo"};
    const fs::path capture = folder.path() / "swo.bin";
    const program_run board =
        run_emulator(folder, default_scenario + " --debugger --swo " + capture.string());
    ASSERT_EQ(board.status, 0) << board.err;
    const trace board_trace = decoded(capture);
    const fs::path board_file = written(folder, "board.trace", board_trace);
    // The board ran with the trace on: so does its replay, with --debugger.
    const program_run replayed = run_emulator(folder, "--debugger --replay " + board_file.string());
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    expect_agreement("from power-up", board_trace, replayed.trace);

    // As after openocd's reset: the run starts from the reset pin, its panel after 120 ms.
    trace pinned = board_trace;
    pinned.insert(pinned.begin(), {0, "reset pin"});
    const fs::path pin_capture = folder.path() / "pin.bin";
    const program_run from_pin = run_emulator(
        folder, "--debugger --replay " + written(folder, "pinned.trace", pinned).string() +
                    " --swo " + pin_capture.string());
    ASSERT_EQ(from_pin.status, 0) << from_pin.err;
    const trace pin_board = decoded(pin_capture);
    ASSERT_FALSE(pin_board.empty());
    EXPECT_EQ(pin_board.front().what, "reset pin");
    expect_same_events("from the reset pin", from_pin.trace, pin_board);
    const program_run again = run_emulator(
        folder, "--debugger --replay " + written(folder, "pin-board.trace", pin_board).string());
    ASSERT_EQ(again.status, 0) << again.err;
    expect_agreement("from the reset pin", pin_board, again.trace);
}

}  // namespace
