#pragma once
// The TAP controller of IEEE 1149.1 (its figure 6-1): sixteen states, moved on each rising edge
// of TCK by TMS. Five rising edges with TMS high reach Test-Logic-Reset from any state.
#include <cstdint>

namespace emu::jtag {

enum class tap_state : std::uint8_t {
    test_logic_reset,
    run_test_idle,
    select_dr_scan,
    capture_dr,
    shift_dr,
    exit1_dr,
    pause_dr,
    exit2_dr,
    update_dr,
    select_ir_scan,
    capture_ir,
    shift_ir,
    exit1_ir,
    pause_ir,
    exit2_ir,
    update_ir,
};

// The state after a rising edge of TCK in state with TMS at tms.
tap_state next_state(tap_state state, bool tms);

const char* state_name(tap_state state);

}  // namespace emu::jtag
