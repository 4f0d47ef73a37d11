// sevrin-compare as a person runs it: a simulated run's trace against copies of it, each edited
// as a board's run could differ, each caught with the rule it breaks named first; 0 when the
// traces agree, 1 when they do not, 2 on bad input.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "scenario/trace_reader.hpp"
#include "support/command_run.hpp"
#include "support/trace_text.hpp"

namespace {

using line = scenario::trace_entry;

std::size_t index_of(const std::vector<line>& t, const std::string& starts, std::size_t nth = 0) {
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (t[k].what.starts_with(starts) && nth-- == 0) {
            return k;
        }
    }
    ADD_FAILURE() << "no " << starts;
    return 0;
}

TEST(SevrinCompare, EachEditedTraceIsCaughtWithTheRuleItBreaks) {
    const test_support::scratch folder{"compare-cli"};
    const std::string base = (folder.path() / "base.trace").string();
    ASSERT_EQ(folder.run(SEVRIN_SIM_PATH, "--press 1000 --until 3000 --trace " + base).status, 0);
    auto read = scenario::read_trace(base);
    ASSERT_TRUE(std::holds_alternative<std::vector<line>>(read));
    const std::vector<line> run = std::get<std::vector<line>>(std::move(read));

    struct edit_case {
        const char* name;
        std::function<void(std::vector<line>&)> edit;
        const char* rule;
    };
    const edit_case cases[] = {
        {"a line change swapped",
         [](std::vector<line>& t) {
             const std::size_t k = index_of(t, "clear solenoid_valve", 2);
             std::swap(t[k].what, t[k + 1].what);
         },
         "order"},
        {"a put missing",
         [](std::vector<line>& t) {
             t.erase(t.begin() + static_cast<std::ptrdiff_t>(index_of(t, "put ", 1)));
         },
         "missing event"},
        {"a count changed",
         [](std::vector<line>& t) {
             line& conversion = t[index_of(t, "adc ", 3)];
             conversion.what = "adc " + std::to_string(std::stoi(conversion.what.substr(4)) + 1);
         },
         "conversion value"},
        {"a period one millisecond off",
         [](std::vector<line>& t) {
             for (std::size_t k = index_of(t, "adc ", 5); k + 1 < t.size(); ++k) {
                 t[k].us += 1000;
             }
         },
         "conversion time"},
        {"an extra event at the end",
         [](std::vector<line>& t) {
             t.insert(t.end() - 1, {t.back().us - 20'000, "set motor"});
         },
         "extra event"},
    };
    ASSERT_EQ(folder.run(SEVRIN_COMPARE_PATH, base + ' ' + base).out, "the traces agree\n");
    for (const edit_case& c : cases) {
        std::vector<line> edited = run;
        c.edit(edited);
        const std::string path = folder.file("edited.trace", test_support::text_of(edited));
        std::string arguments = base;
        arguments += ' ';
        arguments += path;
        const test_support::command_outcome compared = folder.run(SEVRIN_COMPARE_PATH, arguments);
        EXPECT_EQ(compared.status, 1) << c.name << ": " << compared.out << compared.err;
        EXPECT_TRUE(compared.out.starts_with(std::string{c.rule} + ": "))
            << c.name << ": " << compared.out;
        // The event and its times, each trace named by its file.
        EXPECT_NE(compared.out.find(path), std::string::npos) << compared.out;
        EXPECT_NE(compared.out.find(" us"), std::string::npos) << compared.out;
    }
}

TEST(SevrinCompare, BadInputIsStatus2) {
    const test_support::scratch folder{"compare-cli-bad"};
    const std::string good = folder.file("good.trace", "10 adc 7\n20 end\n");
    const std::string bad = folder.file("bad.trace", "10 adc 7\nsoon end\n");
    const std::pair<std::string, const char*> cases[] = {
        {good + " " + bad, "soon"},
        {good + " " + (folder.path() / "missing.trace").string(), "missing.trace"},
        {good, "usage"},
        {good + " " + good + " " + good, "usage"},
    };
    for (const auto& [arguments, reason] : cases) {
        const test_support::command_outcome compared = folder.run(SEVRIN_COMPARE_PATH, arguments);
        EXPECT_EQ(compared.status, 2) << arguments;
        EXPECT_NE(compared.err.find(reason), std::string::npos)
            << arguments << ": " << compared.err;
    }
}

TEST(SevrinCompare, ReadsATraceAsAReplayDoesAndRefusesTheSameInTheSameWords) {
    const test_support::scratch folder{"compare-cli-reader"};
    const std::string good = folder.file("good.trace", "10 adc 7\n20 end\n");
    const std::pair<std::string, const char*> cases[] = {
        // An end in the middle: what comes after it is no part of the run.
        {"10 adc 7\n20 end\n30 adc 8\n40 end\n", "m.trace:3: '30 adc 8': an event after the end"},
        {"10 adc 5000\n20 end\n", "m.trace:1: '10 adc 5000': 'adc' takes a count in 0..4095"},
        {"10 query maybe\n10 adc 7\n20 end\n", "m.trace:1: '10 query maybe': 'query' takes"},
        {"20 adc 7\n10 adc 8\n30 end\n", "m.trace:2: '10 adc 8': a time before"},
        {"", "m.trace: holds no event"},
        {"10 adc 7\n", "m.trace: does not say where its run ended"},
    };
    for (const auto& [text, reason] : cases) {
        const std::string malformed = folder.file("m.trace", text);
        std::string both = good;
        both += ' ';
        both += malformed;
        const test_support::command_outcome compared = folder.run(SEVRIN_COMPARE_PATH, both);
        const test_support::command_outcome replayed =
            folder.run(SEVRIN_SIM_PATH, "--replay " + malformed);
        EXPECT_EQ(compared.status, 2) << text;
        EXPECT_EQ(replayed.status, 2) << text;
        EXPECT_NE(compared.err.find(reason), std::string::npos) << compared.err;
        EXPECT_EQ(compared.err.substr(compared.err.find(':')),
                  replayed.err.substr(replayed.err.find(':')));
    }
    // Endless input: refused at once, the excerpt printable.
    const test_support::command_outcome zeros =
        folder.run(SEVRIN_COMPARE_PATH, good + " /dev/zero");
    EXPECT_EQ(zeros.status, 2);
    EXPECT_EQ(zeros.err,
              "sevrin-compare: /dev/zero:1: '????????????????????????????????????????...': a line "
              "longer than 16384 bytes: no event is that long\n");
}

}  // namespace
