#pragma once
// Two traces of one scenario held against each other (the simulator's and the real image's on the
// emulated board), and the image's trace held against the firmware's timing rules. Each finding
// names the rule it breaks; the rules' tolerances and their reasons are the tables in
// trace_comparison.cpp, which the README repeats.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/trace_reader.hpp"

namespace scenario {

struct finding {
    std::string rule;
    std::optional<trace_entry> first;   // the event of the first trace the rule looked at, if any
    std::optional<trace_entry> second;  // and of the second
    std::string detail;                 // what was seen against what the rule allows
};

// One line: the rule, each trace's event with its time, the detail.
std::string describe(const finding& f, std::string_view first_name = "first",
                     std::string_view second_name = "second");

// Where the second run departs from the first (the image's from the simulator's): the same events
// in the same order with the same values, each within its time rule, up to the earlier of the two
// ends ("end"). An event that lies within the largest tolerance of that end may lack its partner,
// which may lie just past the other run's end. At the first event that has no partner the order
// is lost and the comparison stops ("order", "missing event", "extra event", "different event"),
// as it does where either trace lost records ("dropped records", a board's trace's "dropped N");
// a conversion, a put or a query of another value ("conversion value", "put text", "query answer")
// is reported and the comparison goes on. The emulated board's delay and wake-up marks are not
// compared: check_timing reads them.
std::vector<finding> compare_traces(const std::vector<trace_entry>& first,
                                    const std::vector<trace_entry>& second);

// The image's own timeline, from the emulated board's "delay <until>" and "resume" marks:
//  - "wake-up": each delay returns on the first kernel tick at or after its until, the ticks 1 ms
//    apart on the grid of the first wake-up (at once when the until has passed);
//  - the period rules: each until lies the step's period after the delay's call, less the few
//    cycles since the clock was read (under 1 us). Which step a delay belongs to follows from the
//    trace's phases: the converter's settling before the first reading; the panel's set-up in
//    the first put; idle passes; after "query true" the inflation, the release pattern (the
//    measurement's fifth line change), the settling pause, the recording (a delay after a
//    reading), the search (a delay with no reading since the last wake-up), up to the next pass's
//    first line change. The panel's reset wait (an absolute wake-up) and the delays after a fatal
//    error have no period rule; every delay has the wake-up rule.
// Times are whole microseconds: the checks are exact to the microsecond.
std::vector<finding> check_timing(const std::vector<trace_entry>& trace);

}  // namespace scenario
