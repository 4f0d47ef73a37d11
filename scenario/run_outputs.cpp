#include "scenario/run_outputs.hpp"

#include <iostream>

#include "scenario/png_writer.hpp"
#include "scenario/trace_writer.hpp"

namespace scenario {

std::variant<std::unique_ptr<run_outputs>, refusal> run_outputs::open(
    const output_paths& paths, const std::vector<std::string>& inputs,
    const std::vector<std::string>& waveform_comments) {
    std::unique_ptr<run_outputs> outputs{new run_outputs};
    if (paths.plot) {
        auto prepared = run_plot::prepare();
        if (auto* refused = std::get_if<refusal>(&prepared)) {
            return std::move(*refused);
        }
        outputs->plot_.emplace(std::move(std::get<run_plot>(prepared)));
    }
    const bool trace_to_stdout = paths.trace && *paths.trace == "-";
    const std::pair<const std::optional<std::string>*, const char*> named[] = {
        {trace_to_stdout ? nullptr : &paths.trace, "trace"},
        {&paths.vcd, "waveform"},
        {&paths.screen, "screen"},
        {&paths.plot, "plot"},
        {&paths.swo, "SWO capture"},
        {&paths.coverage, "coverage"}};
    for (const auto& [path, what] : named) {
        if (path != nullptr && *path) {
            outputs->requests_.push_back({**path, what});
        }
    }
    auto opened = open_outputs(outputs->requests_, inputs);
    if (auto* refused = std::get_if<refusal>(&opened)) {
        return std::move(*refused);
    }
    outputs->files_ = std::move(std::get<std::vector<output_file>>(opened));

    if (trace_to_stdout) {
        outputs->traces_.push_back(&std::cout);
    } else if (output_file* file = outputs->file_of("trace")) {
        outputs->traces_.push_back(&outputs->trace_file_.emplace(file->stream()));
    }
    outputs->waveforms_.reserve(2);
    if (output_file* file = outputs->file_of("waveform")) {
        outputs->waveforms_.emplace_back(outputs->vcd_file_.emplace(file->stream()),
                                         waveform_comments);
    }
    if (output_file* file = outputs->file_of("SWO capture")) {
        outputs->swo_ = file->stream();
    }
    if (outputs->plot_) {
        outputs->plot_trace_.open(outputs->plot_->trace_path());
        outputs->plot_vcd_.open(outputs->plot_->vcd_path());
        outputs->traces_.push_back(&outputs->plot_trace_);
        outputs->waveforms_.emplace_back(outputs->plot_vcd_, waveform_comments);
    }
    return outputs;
}

output_file* run_outputs::file_of(const std::string& what) {
    for (std::size_t k = 0; k < requests_.size(); ++k) {
        if (requests_[k].what == what) {
            return &files_[k];
        }
    }
    return nullptr;
}

void run_outputs::on_event(const event& e) {
    if (!traces_.empty()) {
        const std::string line = trace_line(e);
        if (!line.empty()) {
            for (std::ostream* trace : traces_) {
                *trace << line << '\n';
            }
        }
    }
    for (vcd_writer& waveform : waveforms_) {
        waveform.on_event(e);
    }
}

void run_outputs::swo_byte(std::uint8_t b) {
    if (swo_ != nullptr) {
        std::fputc(b, swo_);
    }
}

std::FILE* run_outputs::coverage_file() {
    output_file* file = file_of("coverage");
    return file != nullptr ? file->stream() : nullptr;
}

void run_outputs::pressure(kernel::clock_reading t, double mmhg) {
    for (vcd_writer& waveform : waveforms_) {
        waveform.pressure(t, mmhg);
    }
}

std::vector<std::string> run_outputs::finish(const picture& screen) {
    std::vector<std::string> failures;
    for (std::ostream* trace : traces_) {
        trace->flush();
    }
    if (output_file* file = file_of("screen")) {
        if (!write_png(screen, file->stream())) {
            failures.push_back("cannot encode screen file '" + file->path() + "'");
        }
    }
    plot_trace_.close();
    plot_vcd_.close();
    output_file* plot_file = file_of("plot");
    for (output_file& file : files_) {
        std::string error;
        if (&file == plot_file && plot_ && !plot_->draw(file.stream(), error)) {
            file.discard();
            failures.push_back(error);
        } else if (!file.close(error)) {
            failures.push_back(error);
        }
    }
    return failures;
}

}  // namespace scenario
