// sevrin-emu --coverage on the shipped image: the default scenario's trace file shows the main
// procedure, the idle passes and the measurement run and the fatal-error path not run; lcov and
// genhtml take the file; a file that cannot be written is refused before the run, with --serve
// too.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "program_runs.hpp"

namespace {

using namespace emulated_board;
namespace fs = std::filesystem;

struct lcov_records {
    std::map<std::string, std::uint64_t> calls;  // by function (mangled)
    // By file: each line with code and its entries.
    std::map<std::string, std::map<std::uint32_t, std::uint64_t>> lines;
};

lcov_records read_lcov(const std::string& text) {
    lcov_records records;
    std::istringstream in{text};
    std::string file;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("SF:")) {
            file = line.substr(3);
        } else if (line.starts_with("FNDA:")) {
            const std::size_t comma = line.find(',');
            records.calls[line.substr(comma + 1)] = std::stoull(line.substr(5, comma - 5));
        } else if (line.starts_with("DA:")) {
            const std::size_t comma = line.find(',');
            records.lines[file][static_cast<std::uint32_t>(std::stoul(line.substr(3, comma - 3)))] =
                std::stoull(line.substr(comma + 1));
        }
    }
    return records;
}

TEST(ImageCoverage, TheDefaultScenarioRunsTheMainProcedureIdlePassesAndMeasurementNotTheFatalPath) {
    ASSERT_FALSE(image_path().empty()) << "SEVRIN_IMAGE names the image under test";
    const test_support::scratch folder{"emu-coverage"};
    const std::string info = (folder.path() / "default.info").string();
    const program_run run =
        run_emulator(folder, "--press 1000 --after-listing 1000 --until 180000 --coverage " + info);
    ASSERT_EQ(run.status, 0) << run.err;
    const lcov_records records = read_lcov(test_support::scratch::slurp(info));

    EXPECT_EQ(records.calls.at("_Z6sevrinv"), 1U);                       // sevrin()
    EXPECT_GT(records.calls.at("_ZN7monitor15monitoring_passEv"), 10U);  // monitor::monitoring_pass
    EXPECT_EQ(records.calls.at("_ZN7monitor7measureEv"), 1U);            // monitor::measure
    EXPECT_EQ(records.calls.at("_Z19last_chance_handlerPKci"), 0U);      // last_chance_handler
    const fs::path fatal_error =
        fs::path{SEVRIN_SOURCE_DIR} / "src" / "board" / "stm32f429" / "fatal_error.cpp";
    ASSERT_TRUE(records.lines.contains(fatal_error.string()));
    for (const auto& [line, entries] : records.lines.at(fatal_error.string())) {
        EXPECT_EQ(entries, 0U) << "fatal_error.cpp:" << line;
    }
    const fs::path sevrin_cpp = fs::path{SEVRIN_SOURCE_DIR} / "src" / "sevrin.cpp";
    for (const auto& [line, entries] : records.lines.at(sevrin_cpp.string())) {
        EXPECT_GT(entries, 0U) << "sevrin.cpp:" << line;
    }

    // lcov and genhtml read it as their own (branches included).
    const test_support::command_outcome summary =
        folder.run("lcov", "--rc lcov_branch_coverage=1 --summary " + info);
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("branches...:"), std::string::npos) << summary.out;
    const fs::path html = folder.path() / "html";
    const test_support::command_outcome report = folder.run(
        "genhtml", "-q --branch-coverage --demangle-cpp -o " + html.string() + " " + info);
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_TRUE(fs::exists(html / "index.html"));
}

TEST(ImageCoverage, AFileThatCannotBeWrittenIsRefusedBeforeTheRun) {
    const test_support::scratch folder{"emu-coverage-refused"};
    const std::string unwritable = (folder.path() / "no" / "c.info").string();
    // --serve writes it when the server ends: it is opened before the server starts.
    const test_support::command_outcome served =
        folder.run(emulator_path(), image_path() + " --serve 127.0.0.1:0 --coverage " + unwritable);
    EXPECT_EQ(served.status, 2);
    EXPECT_NE(served.err.find("cannot write"), std::string::npos) << served.err;
    EXPECT_EQ(served.out.find("live board"), std::string::npos) << served.out;
}

}  // namespace
