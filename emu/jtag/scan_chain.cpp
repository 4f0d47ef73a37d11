/*
 * Moves all TAPs in step from the levels of TCK, TMS and TDI. drive finds the edges: a rising one
 * captures or shifts and then moves the state, a falling one updates and then sets TDO. Between
 * Capture and Update the bits live in the stages, so a TAP sees only the finished value.
 */
#include "jtag/scan_chain.hpp"

namespace emu::jtag {

namespace {

// Shifting a 64-bit value by 64 is undefined, hence the separate case.
std::uint64_t low_bits(unsigned n) {
    return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

}  // namespace

scan_chain::scan_chain(const std::vector<test_access_port*>& taps_from_tdi) {
    for (test_access_port* tap : taps_from_tdi) {
        stages_.push_back({tap});
    }
    enter_reset();
}

void scan_chain::drive(bool tck, bool tms, bool tdi) {
    const bool rising = tck && !tck_;
    const bool falling = !tck && tck_;
    // Tracked even under TRST, so that its release with TCK unchanged makes no false edge.
    tck_ = tck;
    if (trst_) {
        return;
    }
    if (rising) {
        rising_edge(tms, tdi);
    } else if (falling) {
        falling_edge();
    }
}

void scan_chain::set_trst(bool asserted) {
    trst_ = asserted;
    if (asserted) {
        enter_reset();
    }
}

void scan_chain::enter_reset() {
    state_ = tap_state::test_logic_reset;
    for (stage& s : stages_) {
        s.tap->reset();
    }
    tdo_ = true;
}

void scan_chain::rising_edge(bool tms, bool tdi) {
    ++rising_edges_;
    switch (state_) {
        case tap_state::capture_ir:
            for (stage& s : stages_) {
                s.length = s.tap->ir_length();
                s.shift = s.tap->ir_capture() & low_bits(s.length);
            }
            break;
        case tap_state::capture_dr:
            for (stage& s : stages_) {
                s.length = s.tap->dr_length();
                s.shift = s.tap->capture_dr() & low_bits(s.length);
            }
            break;
        case tap_state::shift_ir:
        case tap_state::shift_dr:
            shift(tdi);
            break;
        default:
            break;
    }
    // The work above belongs to the state before the edge: the edge that enters Shift moves no
    // bit, the one that leaves it still does.
    state_ = next_state(state_, tms);
    if (state_ == tap_state::test_logic_reset) {
        enter_reset();
    }
}

void scan_chain::shift(bool tdi) {
    // From TDI on: each stage takes the bit that the one before it shifted out.
    bool in = tdi;
    for (stage& s : stages_) {
        const bool out = (s.shift & 1U) != 0;
        // With length 4, shift 0001 and a 1 coming in, the stage becomes 1000 and passes its old 1
        // on.
        s.shift = (s.shift >> 1) | (std::uint64_t{in ? 1U : 0U} << (s.length - 1));
        in = out;
    }
}

void scan_chain::falling_edge() {
    switch (state_) {
        case tap_state::update_ir:
            for (stage& s : stages_) {
                s.tap->update_ir(s.shift & low_bits(s.tap->ir_length()));
            }
            break;
        case tap_state::update_dr:
            for (stage& s : stages_) {
                s.tap->update_dr(s.shift);
            }
            break;
        default:
            break;
    }
    const bool shifting = state_ == tap_state::shift_dr || state_ == tap_state::shift_ir;
    // Set before the next rising edge shifts, so the first bit out is the captured bit 0.
    tdo_ = shifting && !stages_.empty() ? (stages_.back().shift & 1U) != 0 : true;
}

}  // namespace emu::jtag
