#pragma once
// Whether the real image on the emulated board did what the simulator did: the same sequence of
// drive-line changes, conversions, puts and queries, at times within a stated tolerance.
//
// The simulator does not count the processor's work, the emulated board does (one instruction a
// cycle), so the times differ in three known ways:
// - each interval between two events agrees within 2.5 ms (a conversion, a put's own work, a
//   delay that ends one kernel tick later because of the work before it);
// - an interval that ends in a put may be one frame (15.3 ms) longer or shorter: the work before
//   the swap can miss a vertical blanking that the simulator catches;
// - in the Korotkoff search each 1 ms step may take a tick more on the chip (the work of a step
//   pushes its delay past a tick), so an interval of the listing may be up to twice as long.
// The start-up before the first event (the crystal and the PLL, about 2.3 ms) is left out. A run
// to a fixed end may end up to two idle passes apart after listings: it is compared as far as
// the shorter goes.
#include <string>
#include <vector>

#include "program_runs.hpp"

namespace emulated_board {

struct value_tolerance {
    int adc_counts = 0;    // with the cuff model, the readings come at slightly other times
    int reading_mmhg = 0;  // and so may the numbers drawn
};

// The events both must agree on: the drive lines' changes, conversions, puts and queries.
std::vector<traced_event> comparable(const std::vector<traced_event>& trace);

// Each way the emulated run departs from the simulated one, in words; none if they agree.
std::vector<std::string> disagreements(const std::vector<traced_event>& simulated,
                                       const std::vector<traced_event>& emulated,
                                       value_tolerance values = {});

}  // namespace emulated_board
