#pragma once
// One run of the firmware on the simulated board, from the command line to the outputs.

namespace simulator {

// The exit status: 0 after a run to its end, 2 for bad input (nothing written), 3 when the
// firmware stopped on a fatal error.
int run(int argc, const char* const* argv);

}  // namespace simulator
