// sevrin-sim as a person runs it: what it refuses and what it writes.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_run.hpp"

namespace {

namespace fs = std::filesystem;

using outcome = test_support::command_outcome;

class CommandLine : public ::testing::Test {
  protected:
    std::string file(const std::string& name, const std::string& content) const {
        return folder.file(name, content);
    }
    static std::string slurp(const fs::path& path) { return test_support::scratch::slurp(path); }
    outcome run(const std::string& arguments) const {
        return folder.run(SEVRIN_SIM_PATH, arguments);
    }

    static std::size_t count_of(const std::string& text, const std::string& part) {
        std::size_t count = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++count;
        }
        return count;
    }

    const test_support::scratch folder{"sim-cli"};
    const fs::path& dir = folder.path();
};

TEST_F(CommandLine, BadInputIsRefusedWithOneLineAndNoOutputFile) {
    const std::string trace = (dir / "t.txt").string();
    const std::string screen = (dir / "s.png").string();
    const std::string outputs = " --trace " + trace + " --screen " + screen;
    struct refusal_case {
        std::string arguments;
        std::string named;  // a word the message must contain
    };
    const refusal_case cases[] = {
        {"--counts " + (dir / "missing.txt").string(), "missing.txt"},
        {"--counts " + file("empty.txt", " \n\t"), "no count"},
        {"--counts " + file("big.txt", "100 4096"), "4096"},
        {"--counts " + file("neg.txt", "100 -1"), "-1"},
        {"--counts " + file("frac.txt", "12.5"), "12.5"},
        {"--counts " + file("word.txt", "12 abc"), "abc"},
        {"--until -5", "-5"},
        {"--until soon", "soon"},
        {"--until 1e3", "1e3"},
        {"--press 1.5", "1.5"},
        {"--press=-1", "-1"},
        {"--frobnicate", "frobnicate"},
        {"--systolic 400", "systolic"},
        {"--systolic 90 --diastolic 95", "diastolic"},
        {"--heart-rate fast", "heart-rate"},
        {"--seed -3", "seed"},
        {"--bleed-rate 0", "bleed-rate"},
        {"--counts " + file("ok.txt", "100") + " --systolic 130", "systolic"},
        {"--after-listing -1", "-1"},
        {"--vcd " + (dir / "no" / "w.vcd").string(), "w.vcd"},
        // Model values are plain decimals: the library parsers would take these, and a NaN
        // passes every range test.
        {"--systolic nan", "nan"},
        {"--diastolic NaN", "NaN"},
        {"--heart-rate inf", "inf"},
        {"--pump-rate 0x10", "0x10"},
        {"--bleed-rate 1e1", "1e1"},
        {"--oscillation -nan", "-nan"},
        // A file without end, with no white space in it: refused at its first word.
        {"--counts /dev/zero", "count 1"},
        {"--press 1000:0", "1000:0"},
        {"--press 1000:", "1000:"},
        {"--press :5", ":5"},
        {"--press 1000:5:6", "1000:5:6"},
        {"--press 1000:1.5", "1000:1.5"},
        {"--press 1000:3600000001", "3600000001"},
        {"--replay " + (dir / "missing.trace").string(), "missing.trace"},
        {"--replay " + file("no-adc.trace", "10 press\n20 end\n"), "no conversion"},
        {"--replay " + file("no-end.trace", "10 adc 7\n"), "end"},
        {"--replay " + file("big.trace", "10 adc 4096\n20 end\n"), "adc 4096"},
        {"--replay " + file("bad.trace", "10 adc 7\nsoon end\n"), "soon"},
        {"--replay " + file("r.trace", "10 adc 7\n20 end\n") + " --counts " + file("c.txt", "100"),
         "replay"},
        {"--replay " + file("r.trace", "10 adc 7\n20 end\n") + " --press 1000", "replay"},
        {"--replay " + file("r.trace", "10 adc 7\n20 end\n") + " --systolic 130", "systolic"},
        // What the run never reaches: a press or the converter's failure at or after its end.
        {"--press 3000", "--press 3000: lies at or after the run's end at 3000 ms"},
        {"--until 5000 --press 1000 --press 7000", "--press 7000: lies at or after"},
        {"--converter-fails-at 5000", "--converter-fails-at 5000: lies at or after"},
    };
    for (const auto& c : cases) {
        const outcome result = run(c.arguments + outputs);
        EXPECT_EQ(result.status, 2) << c.arguments;
        EXPECT_NE(result.err.find(c.named), std::string::npos) << c.arguments << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(trace)) << c.arguments;
        EXPECT_FALSE(fs::exists(screen)) << c.arguments;
    }
}

TEST_F(CommandLine, EveryOutputIsOpenedBeforeTheRunAndARefusalLeavesEveryFileAsItWas) {
    const std::string plain = file("plain", "");  // a file where a folder should be
    const std::string kept = file("kept.vcd", "what was there\n");
    const std::string counts = file("counts.txt", "2048\n");
    const std::string fresh = (dir / "fresh.txt").string();
    const std::string run_and_outputs = "--until 2000 --trace " + fresh + " --vcd " + kept;
    struct refusal_case {
        std::string arguments;
        std::string named;
    };
    const refusal_case cases[] = {
        {run_and_outputs + " --screen " + plain + "/s.png", "plain/s.png"},
        {run_and_outputs + " --screen /proc/s.png", "/proc/s.png"},
        {run_and_outputs + " --screen " + dir.string(), "screen"},  // a folder
        {run_and_outputs + " --plot " + plain + "/p.png", "plain/p.png"},
        {"--trace " + fresh + " --screen " + (dir / "s.png").string() + " --vcd " + plain +
             "/v.vcd",
         "plain/v.vcd"},
        {"--trace " + kept + " --vcd " + kept, "same file"},
        {"--counts " + counts + " --trace " + fresh + " --screen " + counts, "input"},
    };
    for (const auto& c : cases) {
        const outcome result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.arguments;
        EXPECT_NE(result.err.find(c.named), std::string::npos) << c.arguments << ": " << result.err;
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_EQ(result.out, "") << c.arguments;  // the run never started
        EXPECT_FALSE(fs::exists(fresh)) << c.arguments;
        EXPECT_FALSE(fs::exists(dir / "s.png")) << c.arguments;
        EXPECT_EQ(slurp(kept), "what was there\n") << c.arguments;
        EXPECT_EQ(slurp(counts), "2048\n") << c.arguments;
    }

    // A file that opens but takes no data fails the run at its end, with one line.
    const outcome full = run("--until 100 --trace /dev/full");
    EXPECT_EQ(full.status, 2);
    EXPECT_NE(full.err.find("/dev/full"), std::string::npos) << full.err;
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
}

TEST_F(CommandLine, ARunWritesTheTraceTheScreenAsTextAndThePicture) {
    const std::string counts = file("counts.txt", "2048\n1261 3000");
    // An existing file is replaced whole, nothing of it left after the new trace.
    file("t.txt", std::string(100'000, '#'));
    const outcome result = run("--counts " + counts + " --until 600 --trace " +
                               (dir / "t.txt").string() + " --screen " + (dir / "s.png").string());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "179 mmHg\n");
    const std::string trace = slurp(dir / "t.txt");
    EXPECT_EQ(trace.find('#'), std::string::npos);
    EXPECT_NE(trace.find(" clear solenoid_valve\n"), std::string::npos);
    EXPECT_NE(trace.find(" adc 2048\n"), std::string::npos);
    EXPECT_NE(trace.find(" put 0 0 \"120 mmHg   \"\n"), std::string::npos);
    EXPECT_NE(trace.find(" query false\n"), std::string::npos);
    const std::string png = slurp(dir / "s.png");
    ASSERT_GT(png.size(), 24U);
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST_F(CommandLine, APressIsTracedAndWithoutCountsTheCuffModelFeedsTheSensor) {
    const outcome result = run("--press 500 --until 700 --trace -");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("500000 press\n"), std::string::npos);
    EXPECT_NE(result.out.find("query true\n"), std::string::npos);
    EXPECT_NE(result.out.find("\"0 mmHg   \""), std::string::npos);
}

TEST_F(CommandLine, PressesAreASetWhateverTheOrderOfTheOptionsAndOverlappingOnesMerge) {
    const outcome forwards = run("--press 1000 --press 1100 --until 1500 --trace -");
    const outcome backwards = run("--press 1100 --press 1000 --until 1500 --trace -");
    ASSERT_EQ(forwards.status, 0) << forwards.err;
    EXPECT_EQ(forwards.out, backwards.out);
    // The second starts as the first ends: a press of its own.
    EXPECT_EQ(count_of(forwards.out, " press\n"), 2U) << forwards.out;

    const std::string vcd = (dir / "w.vcd").string();
    const outcome narrow =
        run("--press 1050:20000 --press 1000:1 --until 1500 --trace - --vcd " + vcd);
    ASSERT_EQ(narrow.status, 0) << narrow.err;
    EXPECT_NE(narrow.out.find("\n1000000 press\n"), std::string::npos);
    EXPECT_NE(narrow.out.find("\n1050000 press\n"), std::string::npos);
    const std::string waveform = slurp(vcd);
    EXPECT_NE(waveform.find("#1000000\n1p\n#1000001\n0p\n"), std::string::npos);
    EXPECT_NE(waveform.find("#1050000\n1p\n"), std::string::npos);
    EXPECT_NE(waveform.find("#1070000\n0p\n"), std::string::npos);
}

TEST_F(CommandLine, TenThousandPressesFromAShellLoopEachGiveARisingEdge) {
    // Edges at a kilohertz for ten seconds: an interrupt storm on PA0.
    const std::string trace = (dir / "t.txt").string();
    const outcome result =
        run("$(i=1000; while [ $i -lt 11000 ]; do printf ' --press %d:500' $i; i=$((i + 1)); done)"
            " --until 12000 --trace " +
            trace);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count_of(slurp(trace), " press\n"), 10'000U);
}

TEST_F(CommandLine, TheDefaultScenarioRunsOneMeasurementAndStopsASecondAfterItsList) {
    const std::string vcd = (dir / "w.vcd").string();
    const outcome result =
        run("--press 1000 --after-listing 1000 --until 180000 --summary --vcd " + vcd);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("mmHg-korot\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("samples"), std::string::npos);
    EXPECT_NE(result.out.find("systolic 120 mmHg, diastolic 80 mmHg"), std::string::npos);
    const std::string waveform = slurp(vcd);
    EXPECT_NE(waveform.find("$var wire 1 m motor $end"), std::string::npos);
    EXPECT_NE(waveform.find("$var real 64 c cuff_pressure_mmhg $end"), std::string::npos);
    EXPECT_NE(waveform.find("\n1m\n"), std::string::npos);  // the pump ran
    EXPECT_NE(waveform.find("\n1p\n"), std::string::npos);  // the button was pressed
}

TEST_F(CommandLine, AReplayOfARunsTraceGivesItBackAndOneFromTheResetPinWaitsForThePanel) {
    const std::string first = (dir / "first.trace").string();
    const std::string again = (dir / "again.trace").string();
    ASSERT_EQ(run("--press 1000 --press 1200:100000 --until 20000 --trace " + first).status, 0);
    const outcome replayed = run("--replay " + first + " --trace " + again);
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    const std::string trace = slurp(first);
    EXPECT_EQ(slurp(again), trace);
    EXPECT_EQ(count_of(trace, " release\n"), 2U) << trace;

    // A board's trace after openocd's reset: the panel's first command 120 ms after it, not 5.
    const outcome pinned =
        run("--replay " + file("pinned.trace", "0 reset pin\n" + trace) + " --trace -");
    ASSERT_EQ(pinned.status, 0) << pinned.err;
    EXPECT_TRUE(pinned.out.starts_with("0 reset pin\n")) << pinned.out.substr(0, 100);
    const auto first_put = [](const std::string& t) {
        const std::size_t at = t.rfind('\n', t.find(" put "));
        return std::stoll(t.substr(at + 1));
    };
    EXPECT_EQ(first_put(pinned.out) - first_put(trace), 115'000);
}

// Width and height from a PNG's header chunk, 0 x 0 if it is none.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
    if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        png.compare(12, 4, "IHDR") != 0) {
        return {0, 0};
    }
    auto big_endian = [&png](std::size_t at) {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            value = value << 8 | static_cast<unsigned char>(png[at + k]);
        }
        return value;
    };
    return {big_endian(16), big_endian(20)};
}

TEST_F(CommandLine, APlotOfTheRunIsWrittenAsAPicture) {
    const std::string plot = (dir / "p.png").string();
    const outcome result = run("--press 1000 --after-listing 1000 --until 180000 --plot " + plot);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(png_size(slurp(plot)), std::make_pair(1300U, 750U));
    EXPECT_EQ(result.out.find("measurement 1:"), std::string::npos);  // the script's own output
}

// The value changes of a VCD by signal name: (time, value), reals as the double they denote.
using waveform = std::map<std::string, std::vector<std::pair<std::int64_t, std::string>>>;

waveform read_vcd(const std::string& text) {
    std::istringstream in{text};
    const std::vector<std::string> tokens{std::istream_iterator<std::string>{in}, {}};
    std::map<std::string, std::string> names;  // identifier -> name
    waveform signals;
    std::int64_t now = 0;
    auto change = [&](const std::string& id, const std::string& value) {
        signals[names.count(id) != 0 ? names[id] : "undeclared " + id].emplace_back(now, value);
    };
    for (std::size_t k = 0; k < tokens.size(); ++k) {
        const std::string& token = tokens[k];
        if (token == "$var" && k + 4 < tokens.size()) {
            names[tokens[k + 3]] = tokens[k + 4];
            signals[tokens[k + 4]];
        }
        if (token == "$timescale" && k + 1 < tokens.size()) {
            signals["timescale"].emplace_back(0, tokens[k + 1]);
        }
        if (token == "$dumpvars" || token == "$end") {
            continue;
        }
        if (token.front() == '$') {
            while (k < tokens.size() && tokens[k] != "$end") {
                ++k;
            }
        } else if (token.front() == '#') {
            now = std::stoll(token.substr(1));
        } else if ((token.front() == 'r' || token.front() == 'b') && k + 1 < tokens.size()) {
            std::array<char, 40> value{};
            std::snprintf(value.data(), value.size(), "%.17g",
                          token.front() == 'r' ? std::strtod(token.c_str() + 1, nullptr) : 0.0);
            change(tokens[++k], token.front() == 'r' ? value.data() : token);
        } else {
            change(token.substr(1), token.substr(0, 1));
        }
    }
    return signals;
}

TEST_F(CommandLine, AWaveformViewerReadsEveryChangeOfTheWaveform) {
    // GTKWave's converters take much that is not VCD without a word; what they read back
    // must be every change the file holds.
    const std::string counts = file("counts.txt", "2048 2048 2900 3000 1200");
    const std::string runs[] = {
        "--press 1000 --after-listing 1000 --until 180000",
        "--counts " + counts + " --press 300 --press 500:1 --converter-fails-at 2000 --until 3000"};
    for (const std::string& arguments : runs) {
        const fs::path vcd = dir / "w.vcd";
        const fs::path fst = dir / "w.fst";
        const fs::path back = dir / "back.vcd";
        const outcome result = run(arguments + " --vcd " + vcd.string());
        ASSERT_NE(result.status, 2) << result.err;
        const std::string convert = "vcd2fst " + vcd.string() + " " + fst.string() +
                                    " >/dev/null && fst2vcd " + fst.string() + " >" + back.string();
        ASSERT_EQ(std::system(convert.c_str()), 0)
            << "vcd2fst and fst2vcd (Debian's gtkwave, from scripts/install-deps) failed";
        const waveform written = read_vcd(slurp(vcd));
        const waveform read_back = read_vcd(slurp(back));
        EXPECT_EQ(written.size(), 7U) << arguments;  // the timescale and six signals
        EXPECT_GT(written.at("motor").size(), 1U) << arguments;
        EXPECT_GT(written.at("cuff_pressure_mmhg").size(), 3U) << arguments;
        for (const auto& [name, changes] : written) {
            ASSERT_EQ(read_back.count(name), 1U) << name;
            EXPECT_EQ(read_back.at(name), changes) << name << " in " << arguments;
        }
        EXPECT_EQ(read_back.size(), written.size());
    }
}

TEST_F(CommandLine, AFatalErrorStopsThePumpAndEndsTheRunWithStatus3) {
    const std::string screen = (dir / "s.png").string();
    const std::string plot = (dir / "p.png").string();
    const outcome result =
        run("--press 1000 --converter-fails-at 3000 --until 4000 --trace - "
            "--screen " +
            screen + " --plot " + plot);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE(result.err.find("conversion did not end"), std::string::npos) << result.err;
    // The pump was running; the indication drives the four lines low first.
    const auto fatal = result.out.find(" fatal\n");
    ASSERT_NE(fatal, std::string::npos);
    const std::string before = result.out.substr(0, fatal);
    EXPECT_NE(before.rfind("set enable_b"), std::string::npos);
    EXPECT_NE(result.out.find("clear solenoid_valve\n", fatal), std::string::npos);
    EXPECT_NE(result.out.find("clear enable_b\n", fatal), std::string::npos);
    EXPECT_TRUE(fs::exists(screen));  // what the screen showed is still written
    EXPECT_NE(png_size(slurp(plot)).first, 0U);
}

TEST_F(CommandLine, UntilBoundsEveryRun) {
    const outcome result =
        run("--press 1000 --after-listing 1000 --until 5000 --summary --trace -");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("not finished when the run ended"), std::string::npos);
    EXPECT_EQ(result.out.find(" 5000001 "), std::string::npos);
}

}  // namespace
