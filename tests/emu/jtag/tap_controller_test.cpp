// The TAP controller against IEEE 1149.1's state diagram (figure 6-1): five TMS-high edges reach
// Test-Logic-Reset from anywhere, and the scan paths pass their states in order.
#include <gtest/gtest.h>

#include <vector>

#include "jtag/tap_controller.hpp"

namespace {

using emu::jtag::next_state;
using emu::jtag::tap_state;

TEST(TapController, FiveEdgesWithTmsHighResetFromEveryState) {
    // Walks the enumerators by value, so it covers the states only as long as they are numbered
    // without gaps from zero and update_ir stays last.
    for (int s = 0; s <= static_cast<int>(tap_state::update_ir); ++s) {
        tap_state state = static_cast<tap_state>(s);
        // Five edges are just enough for the longest way, for example from Shift-DR: Exit1-DR,
        // Update-DR, Select-DR-Scan, Select-IR-Scan, Test-Logic-Reset.
        for (int k = 0; k < 5; ++k) {
            state = next_state(state, true);
        }
        EXPECT_EQ(state, tap_state::test_logic_reset)
            << emu::jtag::state_name(static_cast<tap_state>(s));
    }
}

TEST(TapController, ScanPathsPassTheirStatesInOrder) {
    struct step {
        bool tms;
        tap_state then;
    };
    // One unbroken walk, so each entry starts from the state before it. It includes the return
    // from pause to shift, an IR scan that skips shifting, and the way from Update-DR straight
    // into the next scan.
    const std::vector<step> path{
        {false, tap_state::run_test_idle},  {false, tap_state::run_test_idle},
        {true, tap_state::select_dr_scan},  {false, tap_state::capture_dr},
        {false, tap_state::shift_dr},       {false, tap_state::shift_dr},
        {true, tap_state::exit1_dr},        {false, tap_state::pause_dr},
        {false, tap_state::pause_dr},       {true, tap_state::exit2_dr},
        {false, tap_state::shift_dr},       {true, tap_state::exit1_dr},
        {true, tap_state::update_dr},       {true, tap_state::select_dr_scan},
        {true, tap_state::select_ir_scan},  {false, tap_state::capture_ir},
        {true, tap_state::exit1_ir},        {false, tap_state::pause_ir},
        {true, tap_state::exit2_ir},        {true, tap_state::update_ir},
        {false, tap_state::run_test_idle},  {true, tap_state::select_dr_scan},
        {true, tap_state::select_ir_scan},  {true, tap_state::test_logic_reset},
        {true, tap_state::test_logic_reset}};
    tap_state state = tap_state::test_logic_reset;
    for (const step& s : path) {
        state = next_state(state, s.tms);
        // Stops at the first mismatch, since the later steps would start from a wrong state.
        ASSERT_EQ(state, s.then);
    }
}

}  // namespace
