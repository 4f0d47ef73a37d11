#pragma once
// The files of one run: the trace, the waveform, the screen and the plot. All are opened
// before the run starts, so that a refusal leaves no file behind; they are written while it
// runs and finished after it.
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board/kernel.hpp"
#include "scenario/event.hpp"
#include "scenario/output_files.hpp"
#include "scenario/picture.hpp"
#include "scenario/plot_runner.hpp"
#include "scenario/refusal.hpp"
#include "scenario/stdio_stream.hpp"
#include "scenario/vcd_writer.hpp"

namespace scenario {

struct output_paths {
    std::optional<std::string> trace;  // "-" for standard output
    std::optional<std::string> vcd;
    std::optional<std::string> screen;
    std::optional<std::string> plot;
    // sevrin-emu's capture of the SWO pin, byte for byte.
    std::optional<std::string> swo = {};
    // sevrin-emu's LCOV trace of the image's code that ran, written by its caller.
    std::optional<std::string> coverage = {};
};

class run_outputs {
  public:
    // Opens every output; none may be one of the inputs (files the run reads). The waveform
    // starts with the comments.
    static std::variant<std::unique_ptr<run_outputs>, refusal> open(
        const output_paths& paths, const std::vector<std::string>& inputs,
        const std::vector<std::string>& waveform_comments);

    bool has_waveform() const { return !waveforms_.empty(); }
    // An event's trace line and its change on the waveform.
    void on_event(const event& e);
    // The cuff pressure on the waveform.
    void pressure(kernel::clock_reading t, double mmhg);
    // A byte of the SWO capture, if one was asked for.
    void swo_byte(std::uint8_t b);
    // The coverage file, open for its writer until finish(); nullptr if none was asked for.
    std::FILE* coverage_file();

    // After the run: the screen as a picture and the plot, then every file closed. A
    // one-line reason for each output that could not be written; none when all were.
    std::vector<std::string> finish(const picture& screen);

    run_outputs(const run_outputs&) = delete;
    run_outputs& operator=(const run_outputs&) = delete;
    ~run_outputs() = default;

  private:
    run_outputs() = default;
    output_file* file_of(const std::string& what);

    std::vector<output_request> requests_;
    std::vector<output_file> files_;  // one for each request, in the same order
    std::optional<run_plot> plot_;
    std::vector<std::ostream*> traces_;
    std::optional<stdio_ostream> trace_file_;
    std::optional<stdio_ostream> vcd_file_;
    // The copies the plot reads: its own, so that any trace or waveform path will do.
    std::ofstream plot_trace_;
    std::ofstream plot_vcd_;
    std::vector<vcd_writer> waveforms_;
    std::FILE* swo_ = nullptr;  // the SWO capture's file, if one was asked for
};

}  // namespace scenario
