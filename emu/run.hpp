#pragma once
// One run of the real image on the emulated board, from the command line to the outputs.

namespace emulator {

// The exit status: 0 after a run to its end, 2 for bad input (nothing written), 3 when the
// image entered its fatal-error indication during the run.
int run(int argc, const char* const* argv);

}  // namespace emulator
