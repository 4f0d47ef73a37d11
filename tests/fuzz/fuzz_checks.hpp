#pragma once
// What every fuzz target holds a reader's refusal to: one short line a terminal can show, whatever
// the input held (never the raw input echoed back).
#include <cstdlib>
#include <string_view>

namespace fuzz_checks {

inline void expect_short_printable_line(std::string_view reason) {
    constexpr std::size_t longest = 400;
    if (reason.empty() || reason.size() > longest) {
        std::abort();
    }
    for (const char c : reason) {
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) {
            std::abort();
        }
    }
}

}  // namespace fuzz_checks
