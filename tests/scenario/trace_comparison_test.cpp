// Two traces held against each other and an image's trace against the timing rules: edited
// copies of one short run, each caught by the rule it breaks.
#include "scenario/trace_comparison.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <variant>

namespace {

using scenario::finding;
using scenario::trace_entry;
using trace = std::vector<trace_entry>;

// An emulated run that keeps every rule: the converter's settling, the panel's waits in the
// first put, an idle pass, a measurement with one inflation reading, two samples and three
// search steps (one listing a line), the next pass. Its kernel ticks fall at ...270 us, each
// wake-up on the first tick at or after its until.
constexpr const char* emulated_run = R"(2275 clear solenoid_valve
2275 clear motor
2275 clear enable_a
2275 clear enable_b
2278 delay 2281
3270 resume
3278 clear solenoid_valve
3278 clear motor
3278 clear enable_a
3278 clear enable_b
3278 adc 2048
3390 clear motor
3393 delay 7270
7270 resume
7273 set motor
7275 clear motor
7459 delay 207458
208270 resume
208368 delay 328367
329270 resume
344786 put 0 0 "120 mmHg   "
344786 query false
344794 clear solenoid_valve
344794 clear motor
344794 clear enable_a
344794 clear enable_b
344794 adc 2048
350000 press
360095 put 0 0 "120 mmHg   "
360095 delay 460095
460270 resume
460278 clear solenoid_valve
460278 clear motor
460278 clear enable_a
460278 clear enable_b
460278 adc 2048
467169 put 0 0 "120 mmHg   "
467170 query true
467180 set solenoid_valve
467180 set motor
467180 set enable_a
467180 set enable_b
467180 adc 2900
482476 put 0 0 "170 mmHg   "
482476 delay 557476
558270 resume
558278 adc 2920
573782 put 0 0 "172 mmHg   "
573782 delay 648782
649270 resume
649270 set solenoid_valve
649270 clear motor
649270 set enable_a
649270 clear enable_b
649271 delay 749270
750270 resume
750277 adc 2900
757241 put 0 0 "170 mmHg   "
757241 delay 947241
947270 resume
947277 adc 1200
954090 put 0 0 "69 mmHg   "
954090 delay 1144090
1144270 resume
1144270 delay 1145270
1146270 resume
1146270 delay 1147270
1148270 resume
1160000 put 0 50 "170 mmHg-korot   "
1160000 delay 1161000
1161270 resume
1161270 delay 1162270
1163270 resume
1163278 clear solenoid_valve
1163278 clear motor
1163278 clear enable_a
1163278 clear enable_b
1163278 adc 1200
1177000 put 0 0 "69 mmHg   "
1177000 query false
1200000 end
)";

trace read(const std::string& text) {
    std::istringstream in{text};
    auto read = scenario::read_trace(in, "fixture");
    EXPECT_TRUE(std::holds_alternative<trace>(read));
    return std::get<trace>(std::move(read));
}

// The simulator's trace of the same run: no delay or wake-up marks.
trace simulated_of(const trace& emulated) {
    trace out;
    std::copy_if(
        emulated.begin(), emulated.end(), std::back_inserter(out),
        [](const trace_entry& e) { return !e.what.starts_with("delay ") && e.what != "resume"; });
    return out;
}

std::size_t index_of(const trace& t, const std::string& what, std::size_t nth = 0) {
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k].what == what && nth-- == 0) {
            return k;
        }
    }
    ADD_FAILURE() << "no " << what;
    return 0;
}

// Everything from entry k on, and the untils of its delays, later by us.
void shift_from(trace& t, std::size_t k, std::int64_t us) {
    for (; k < t.size(); ++k) {
        t[k].us += us;
        if (t[k].what.starts_with("delay ")) {
            t[k].what = "delay " + std::to_string(std::stoll(t[k].what.substr(6)) + us);
        }
    }
}

std::string rule_of(const std::vector<finding>& found) {
    return found.empty() ? "" : found.front().rule;
}

std::vector<std::string> described(const std::vector<finding>& found) {
    std::vector<std::string> out;
    out.reserve(found.size());
    for (const finding& f : found) {
        out.push_back(describe(f));
    }
    return out;
}

TEST(TraceComparison, TheRunAgreesWithItselfAndKeepsTheTimingRules) {
    const trace emulated = read(emulated_run);
    EXPECT_EQ(described(scenario::compare_traces(simulated_of(emulated), emulated)),
              std::vector<std::string>{});
    EXPECT_EQ(described(scenario::check_timing(emulated)), std::vector<std::string>{});
}

TEST(TraceComparison, EachEditIsCaughtByTheRuleItBreaks) {
    struct edit_case {
        const char* name;
        std::function<void(trace&)> edit;  // of the emulated trace
        const char* agreement_rule;        // the first finding against the simulated, "" none
        const char* timing_rule;           // the first of the timing rules, "" none
    };
    const edit_case cases[] = {
        {"a line change swapped",
         [](trace& t) {
             const std::size_t k = index_of(t, "clear motor", 4);
             std::swap(t[k].what, t[k + 1].what);
         },
         "order", ""},
        {"a put missing",
         [](trace& t) {
             t.erase(t.begin() +
                     static_cast<std::ptrdiff_t>(index_of(t, "put 0 0 \"172 mmHg   \"")));
         },
         "missing event", ""},
        {"a count changed", [](trace& t) { t[index_of(t, "adc 1200")].what = "adc 1201"; },
         "conversion value", ""},
        {"a recording period one millisecond long",
         [](trace& t) {
             const std::size_t k = index_of(t, "delay 947241");
             t[k].what = "delay 948241";
             shift_from(t, k + 1, 1000);
         },
         "conversion time", "recording period"},
        {"an idle pass one millisecond long",
         [](trace& t) {
             const std::size_t k = index_of(t, "delay 460095");
             t[k].what = "delay 461095";
             shift_from(t, k + 1, 1000);
         },
         "line time", "idle pass period"},
        {"a wake-up a tick late", [](trace& t) { shift_from(t, index_of(t, "resume", 4), 1000); },
         "line time", "wake-up"},
        {"a wake-up off the ticks", [](trace& t) { shift_from(t, index_of(t, "resume", 6), 2); },
         "line time", "wake-up"},
        {"a wake-up a millisecond before its until",
         [](trace& t) { t[index_of(t, "delay 1145270") + 1].us = 1144270; }, "", "wake-up"},
        {"an until a microsecond past its period",
         [](trace& t) { t[index_of(t, "delay 947241")].what = "delay 947242"; }, "",
         "recording period"},
        // As a replay that stopped at the trace's millisecond, before its last put.
        {"a run that ends early", [](trace& t) { t.back().us = 1177000; }, "end", ""},
        {"an extra event at the end",
         [](trace& t) {
             t.insert(t.end() - 1, {1190000, "set motor"});
         },
         "extra event", ""},
        {"a stray write of an LED",
         [](trace& t) {
             t.insert(t.begin() + 2, {2275, "set red_led"});
         },
         "extra event", ""},
        {"a late first event", [](trace& t) { t[0].us += 5; }, "start offset", ""},
        {"a query's other answer",
         [](trace& t) { t[index_of(t, "query false", 1)].what = "query true"; }, "query answer",
         ""},
        {"no end", [](trace& t) { t.pop_back(); }, "end", ""},
        {"records a board's port lost",
         [](trace& t) {
             t.insert(t.begin() + static_cast<std::ptrdiff_t>(index_of(t, "adc 2900")),
                      {467180, "dropped 3"});
         },
         "dropped records", ""},
    };
    const trace emulated = read(emulated_run);
    const trace simulated = simulated_of(emulated);
    for (const edit_case& c : cases) {
        trace edited = emulated;
        c.edit(edited);
        EXPECT_EQ(rule_of(scenario::compare_traces(simulated, edited)), c.agreement_rule) << c.name;
        EXPECT_EQ(rule_of(scenario::check_timing(edited)), c.timing_rule) << c.name;
    }
}

TEST(TraceComparison, EventsNearTheEarlierEndMayLackTheirPartnerAndNoneBefore) {
    // The first run ended 1 us before its last event's partner.
    const trace a = read("10 clear motor\n20 adc 7\n21 end\n");
    const trace b = read("10 clear motor\n20 adc 7\n21 put 0 0 \"x\"\n22 end\n");
    EXPECT_EQ(described(scenario::compare_traces(a, b)), std::vector<std::string>{});
    const trace earlier = read("10 clear motor\n20 adc 7\n30 end\n");
    const trace later = read("10 clear motor\n20 adc 7\n25 put 0 0 \"x\"\n40 end\n");
    EXPECT_EQ(rule_of(scenario::compare_traces(earlier, later)), "extra event");
    EXPECT_EQ(rule_of(scenario::compare_traces(later, earlier)), "missing event");
}

TEST(TraceComparison, AReleaseIsAnInputAtItsMicrosecondAsAPressIs) {
    const trace a = read("10 press\n20 release\n30 end\n");
    EXPECT_EQ(rule_of(scenario::compare_traces(a, read("10 press\n21 release\n30 end\n"))),
              "press time");
    EXPECT_EQ(described(scenario::compare_traces(a, a)), std::vector<std::string>{});
}

TEST(TraceComparison, AFindingNamesItsRuleBothEventsAndTheirTimes) {
    const trace a = read("10 clear motor\n20 adc 7\n30 end\n");
    const trace b = read("10 clear motor\n23 adc 7\n30 end\n");
    const std::vector<finding> found = scenario::compare_traces(a, b);
    ASSERT_EQ(found.size(), 1U);
    const std::string line = describe(found[0], "simulated", "emulated");
    EXPECT_TRUE(line.starts_with(
        "conversion time: simulated \"adc 7\" at 20 us; emulated \"adc 7\" at 23 us; 3 us apart"))
        << line;
}

TEST(TraceReading, TakesEachEventInItsFormInTimeOrderAndTheEndLast) {
    const trace every_kind = read(
        "0 reset pin\n1 set motor\n1 clear red_led\n2 adc 4095\n3 put 0 50 \"a \\\"b\\\" \\\\ "
        "\\x7F\"\n"
        "4 query true\n4 query false\n5 press\n6 release\n7 delay 1007\n1007 resume\n"
        "1008 fault dma2d-error\n1009 fatal\n1010 dropped 3\n1010 reset window watchdog\n"
        "1010 end");  // the last line without its newline
    EXPECT_EQ(every_kind.size(), 16U);
    EXPECT_EQ(every_kind[4].what, "put 0 50 \"a \\\"b\\\" \\\\ \\x7F\"");
}

TEST(TraceReading, RefusesWhatIsNoTraceWithTheLineItsNumberAndAPrintableExcerpt) {
    const std::pair<std::string, std::string> cases[] = {
        {"x clear motor\n20 end\n", "t:1: 'x clear motor': not an event"},
        {"12\n", "t:1: '12': not an event"},
        {"12 \n", "t:1: '12 ': no event"},
        {"-3 adc 7\n", "t:1: '-3 adc 7': not an event"},
        {"1e3 adc 7\n", "not an event"},
        {"", "t: holds no event"},
        {"10 adc 7\n", "t: does not say where its run ended"},
        {"10 adc 7\n20 end\n30 adc 8\n40 end\n", "t:3: '30 adc 8': an event after the end"},
        {"20 adc 7\n10 adc 8\n30 end\n", "t:2: '10 adc 8': a time before the line before's"},
        {"50000000000001 end\n", "t:1: '50000000000001 end': a time beyond the longest run"},
        {"9223372036854775807 end\n", "a time beyond the longest run"},
        {"10 adc 5000\n20 end\n", "'adc' takes a count in 0..4095"},
        {"10 query maybe\n20 end\n", "'query' takes true or false"},
        {"10 set pump\n20 end\n", "'set' takes a line's role"},
        {"10 put 0 0 \"a\"b\"\n20 end\n", "'put' takes"},
        {"10 put 0 0 \"\\q\"\n20 end\n", "'put' takes"},
        {"10 put 70000 0 \"a\"\n20 end\n", "'put' takes"},
        {"10 press now\n20 end\n", "'press' takes nothing after it"},
        {"10 dropped 0\n20 end\n", "'dropped' takes"},
        {"10 reset flood\n20 end\n", "'reset' takes"},
        {"10 delay 60000000000000\n20 end\n", "'delay' takes"},
        {"10 jump\n20 end\n", "no event of a trace has that name"},
        {"10 end\r\n", "t:1: '10 end?': no event"},
        // Control bytes and a long line are shown cut short and printable.
        {"10 \x1b[2Jadc\n20 end\n", "t:1: '10 ?[2Jadc': no event"},
        {"10 put 0 0 \"" + std::string(20'000, 'A') + "\"\n",
         "t:1: '10 put 0 0 \"AAAAAAAAAAAAAAAAAAAAAAAAAAAA...': a line longer than 16384 bytes"},
    };
    for (const auto& [text, reason] : cases) {
        std::istringstream in{text};
        const auto got = scenario::read_trace(in, "t");
        ASSERT_TRUE(std::holds_alternative<scenario::refusal>(got)) << text;
        const std::string& said = std::get<scenario::refusal>(got).reason;
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        EXPECT_LE(said.size(), 200U) << said;
    }
}

TEST(TraceReading, AFileWithoutEndIsRefusedAtTheSizeLimitAndALineWithoutEndAtItsOwn) {
    // 16 MiB of lines in time order, each "0 adc 7": nothing but the size refuses it.
    std::string lines;
    while (lines.size() <= scenario::max_trace_file_bytes) {
        lines += "0 adc 7\n";
    }
    std::istringstream big{lines};
    const auto too_big = scenario::read_trace(big, "big");
    ASSERT_TRUE(std::holds_alternative<scenario::refusal>(too_big));
    EXPECT_EQ(std::get<scenario::refusal>(too_big).reason,
              "big: larger than 16 MiB: too long for a trace");

    std::istringstream zeros{std::string(std::size_t{1} << 20, '\0')};
    const auto no_line = scenario::read_trace(zeros, "zero");
    ASSERT_TRUE(std::holds_alternative<scenario::refusal>(no_line));
    EXPECT_NE(std::get<scenario::refusal>(no_line).reason.find("zero:1: '???"), std::string::npos);
}

}  // namespace
