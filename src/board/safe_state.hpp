#pragma once

namespace board {

// Drives the four cuff lines PD12..PD15 low: pump off, valve open. Safe to call from any
// context, configured or not, and never fails: the fatal-error path relies on it.
void enter_safe_state();

}  // namespace board
