#pragma once
// A plot of a run, drawn by the plotting script that the build puts beside the program
// (sevrin_plot.py, matplotlib) from the run's trace and waveform.
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "scenario/refusal.hpp"

namespace scenario {

class run_plot {
  public:
    // Finds /usr/bin/python3 and the script and makes a scratch folder for the trace and waveform
    // it reads; a refusal if either is missing. Checked before the run, like the outputs.
    static std::variant<run_plot, refusal> prepare();

    run_plot(run_plot&& other) noexcept;
    run_plot& operator=(run_plot&&) = delete;
    run_plot(const run_plot&) = delete;
    run_plot& operator=(const run_plot&) = delete;
    ~run_plot();  // removes the scratch folder

    // Where the run writes the copies the script reads.
    std::filesystem::path trace_path() const { return folder_ / "trace.txt"; }
    std::filesystem::path vcd_path() const { return folder_ / "waveform.vcd"; }

    // Runs the script on the finished copies (for at most plot_time_limit_s) and writes its
    // picture to out; false with a one-line reason if it could not.
    bool draw(std::FILE* out, std::string& error) const;

    // A plot of hours of firmware time takes seconds; past this the script has hung.
    static constexpr int plot_time_limit_s = 120;

  private:
    run_plot(std::filesystem::path python, std::filesystem::path script,
             std::filesystem::path folder);

    std::filesystem::path python_;
    std::filesystem::path script_;
    std::filesystem::path folder_;  // empty once moved from
};

}  // namespace scenario
