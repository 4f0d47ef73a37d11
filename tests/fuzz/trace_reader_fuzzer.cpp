// The trace reader on any bytes: a trace it takes goes on to a replay's inputs and to the
// comparison and the timing rules, as sevrin-compare and --replay take it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz_checks.hpp"
#include "scenario/replay.hpp"
#include "scenario/trace_comparison.hpp"
#include "scenario/trace_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in{std::string{reinterpret_cast<const char*>(data), size}};
    const auto read = scenario::read_trace(in, "fuzz");
    if (const auto* refused = std::get_if<scenario::refusal>(&read)) {
        fuzz_checks::expect_short_printable_line(refused->reason);
        return 0;
    }
    const auto& trace = std::get<std::vector<scenario::trace_entry>>(read);
    const auto replay = scenario::replay_inputs_of(trace, "fuzz");
    if (const auto* refused = std::get_if<scenario::refusal>(&replay)) {
        fuzz_checks::expect_short_printable_line(refused->reason);
    }
    (void)scenario::compare_traces(trace, trace);
    (void)scenario::check_timing(trace);
    return 0;
}
