#pragma once
// The event trace: one event a line, "<microseconds> <event> [fields]".
#include <ostream>
#include <string>

#include "scenario/event.hpp"

namespace scenario {

// The drive lines and the LEDs by role; other pins have no name in the trace.
const char* line_role(stm32::device::gpio_point point);

// Text in double quotes with \" and \\ escaped and codes outside 32..126 as \xNN.
std::string quoted(std::string_view text);
// The same without the quotes: a text of one line, whatever it holds.
std::string escaped(std::string_view text);

// The line for an event, without its newline; empty for events the trace leaves out.
std::string trace_line(const event& e);

}  // namespace scenario
