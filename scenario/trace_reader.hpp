#pragma once
// A trace read back: one entry a line, "<microseconds> <event> [fields]" (trace_writer.hpp). The
// one reader of a trace from outside, for sevrin-compare and --replay alike.
#include <cstddef>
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

// 16 MiB, as a counts file: some 680,000 events, two hours of a run (idle passes write about 100
// events, 2.4 KB, a second). A larger file, or one without an end (/dev/zero, a pipe), is refused
// at the limit; held in memory, it takes some 160 MB at the most (of its shortest lines).
inline constexpr std::size_t max_trace_file_bytes = std::size_t{16} * 1024 * 1024;
// The longest line a program writes fits: a board's put in the longest record its queue holds,
// 4084 bytes of text each escaped as \xNN at worst. A longer one is refused as soon as it is read.
inline constexpr std::size_t max_trace_line_bytes = std::size_t{16} * 1024;

// Every line a whole number of microseconds within the longest run, never less than the line
// before's, one space and an event in its form (trace_event_form.hpp); the last line, and only
// it, the end. Refused with the file's name, the line's number and a printable excerpt of it.
std::variant<std::vector<trace_entry>, refusal> read_trace(std::istream& in,
                                                           const std::string& name);
std::variant<std::vector<trace_entry>, refusal> read_trace(const std::string& path);

}  // namespace scenario
