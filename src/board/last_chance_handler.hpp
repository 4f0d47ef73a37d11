#pragma once
// Where every unhandled error ends: the safe state, then the fatal-error indication.

// msg and line say what failed, for a debugger; the indication itself shows neither.
[[noreturn]] void last_chance_handler(const char* msg, int line);

namespace board {

// A failed condition is a fatal error. Only the line is kept: a full source location would
// put every caller's file and function names into flash.
inline void check(bool condition, const char* what, int line = __builtin_LINE()) {
    if (!condition) {
        last_chance_handler(what, line);
    }
}

}  // namespace board
