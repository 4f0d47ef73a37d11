#pragma once
// One run of the real image on the emulated board, from the command line to the outputs.

namespace emulator {

// The exit status: 0 after a run to its end, 2 for bad input (nothing written) or an output
// that could not be written, 3 when the image entered its fatal-error indication during the
// run, 4 when a model saw the image do what the chip forbids or could not follow it.
int run(int argc, const char* const* argv);

}  // namespace emulator
