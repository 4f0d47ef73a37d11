#pragma once
// The forms of a trace's events, as the programs write them (scenario/trace_writer.cpp, the
// README's table): what a reader takes, and nothing else.
#include <cstdint>
#include <string>
#include <string_view>

namespace scenario {

// The longest run's time in microseconds (run_options.hpp's max_ms): a trace's times and a
// delay's until lie in 0..max_trace_us, so that a run can take them without overflow.
inline constexpr std::int64_t max_trace_us = 50'000'000'000'000;

// Why `what` (an event and its fields: "adc 2048", "put 0 0 \"7\"") is no event of a trace;
// empty when it is one.
std::string event_form_fault(std::string_view what);

}  // namespace scenario
