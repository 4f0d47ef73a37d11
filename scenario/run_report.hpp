#pragma once
// What both programs print and write about a run besides its events: the waveform's comments
// and the summary of the first measurement.
#include <ostream>
#include <string>
#include <vector>

#include "scenario/cuff_model.hpp"
#include "scenario/measurement_summary.hpp"

namespace scenario {

// The waveform's comments: what wrote it and, with the cuff model, the patient's true
// pressures (a plot draws them from here, whichever program wrote the file).
std::vector<std::string> waveform_comments(const std::string& writer, const patient* person);

// The summary of the first measurement and, with the cuff model, the patient's true pressures
// beside the listed values; after a line "--".
void print_summary(std::ostream& out, const measurement_summary& summary, const patient* person);

}  // namespace scenario
