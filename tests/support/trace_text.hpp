#pragma once
// A trace's entries as a trace file holds them, to write an edited or decoded trace back.
#include <string>
#include <vector>

#include "scenario/trace_reader.hpp"

namespace test_support {

inline std::string text_of(const std::vector<scenario::trace_entry>& trace) {
    std::string out;
    for (const scenario::trace_entry& e : trace) {
        out += std::to_string(e.us) + " " + e.what + "\n";
    }
    return out;
}

}  // namespace test_support
