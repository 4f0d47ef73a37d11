#include "scenario/run_report.hpp"

#include <array>
#include <cstdio>

namespace scenario {

std::vector<std::string> waveform_comments(const std::string& writer, const patient* person) {
    std::vector<std::string> comments{writer + ": drive lines, user button and cuff pressure"};
    if (person != nullptr) {
        std::array<char, 120> text{};
        std::snprintf(text.data(), text.size(),
                      "cuff_model systolic_mmhg=%g diastolic_mmhg=%g heart_rate_bpm=%g",
                      person->systolic_mmhg, person->diastolic_mmhg, person->heart_rate_bpm);
        comments.emplace_back(text.data());
    }
    return comments;
}

void print_summary(std::ostream& out, const measurement_summary& summary, const patient* person) {
    out << "--\n";
    summary.print(out);
    if (person != nullptr) {
        const auto& listed = summary.korotkoff_values();
        out << "cuff model: systolic " << person->systolic_mmhg << " mmHg, diastolic "
            << person->diastolic_mmhg << " mmHg";
        if (!listed.empty()) {
            out << "; listed from " << listed.front() << " down to " << listed.back() << " mmHg";
        }
        out << '\n';
    }
}

}  // namespace scenario
