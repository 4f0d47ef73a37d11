#pragma once
// Where every unhandled error ends: the safe state, then the fatal-error indication.
#include <source_location>

// msg and line say what failed, for a debugger; the indication itself shows neither.
[[noreturn]] void last_chance_handler(const char* msg, int line);

namespace board {

// A failed condition is a fatal error.
inline void check(bool condition, const char* what,
                  std::source_location where = std::source_location::current()) {
    if (!condition) {
        last_chance_handler(what, static_cast<int>(where.line()));
    }
}

}  // namespace board
