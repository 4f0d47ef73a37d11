#pragma once
// A trace read back: one entry a line, "<microseconds> <event> [fields]" (trace_writer.hpp).
#include <cstdint>
#include <istream>
#include <string>
#include <variant>
#include <vector>

#include "scenario/refusal.hpp"

namespace scenario {

struct trace_entry {
    std::int64_t us;   // since power-up
    std::string what;  // the event and its fields: "set motor", "adc 2048", "put 0 0 \"7\""
};

// Every line a whole number of microseconds, one space and the event; nothing else is taken.
std::variant<std::vector<trace_entry>, refusal> read_trace(std::istream& in,
                                                           const std::string& name);
std::variant<std::vector<trace_entry>, refusal> read_trace(const std::string& path);

}  // namespace scenario
