/*
 * Holds the state machine as a pure function: next_state keeps nothing, so the caller stores the
 * state and passes it back on each edge. States with the same two successors share a case.
 */
#include "jtag/tap_controller.hpp"

namespace emu::jtag {

tap_state next_state(tap_state state, bool tms) {
    using s = tap_state;
    // From Shift-DR, TMS high five times gives Exit1-DR, Update-DR, Select-DR-Scan, Select-IR-Scan
    // and Test-Logic-Reset.
    switch (state) {
        case s::test_logic_reset:
            return tms ? s::test_logic_reset : s::run_test_idle;
        case s::run_test_idle:
        case s::update_dr:
        case s::update_ir:
            return tms ? s::select_dr_scan : s::run_test_idle;
        case s::select_dr_scan:
            return tms ? s::select_ir_scan : s::capture_dr;
        case s::capture_dr:
        case s::shift_dr:
            return tms ? s::exit1_dr : s::shift_dr;
        case s::exit1_dr:
            return tms ? s::update_dr : s::pause_dr;
        case s::pause_dr:
            return tms ? s::exit2_dr : s::pause_dr;
        case s::exit2_dr:
            // Back to Shift without a Capture, so a scan paused midway goes on with the bits it
            // has.
            return tms ? s::update_dr : s::shift_dr;
        case s::select_ir_scan:
            return tms ? s::test_logic_reset : s::capture_ir;
        case s::capture_ir:
        case s::shift_ir:
            return tms ? s::exit1_ir : s::shift_ir;
        case s::exit1_ir:
            return tms ? s::update_ir : s::pause_ir;
        case s::pause_ir:
            return tms ? s::exit2_ir : s::pause_ir;
        case s::exit2_ir:
            return tms ? s::update_ir : s::shift_ir;
    }
    // Reached only by a value outside the enumeration.
    return s::test_logic_reset;
}

const char* state_name(tap_state state) {
    // In the enumeration's order, since its value is the index: shift_dr is 4.
    static constexpr const char* names[] = {
        "Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
        "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
        "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
        "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR"};
    const auto index = static_cast<unsigned>(state);
    return index < sizeof names / sizeof names[0] ? names[index] : "?";
}

}  // namespace emu::jtag
