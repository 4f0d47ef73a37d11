#pragma once
// The STM32F42x's debug pins in JTAG mode (RM0090 38.6): TDI, the boundary-scan TAP, the
// Cortex-M4's JTAG-DP TAP, TDO (38.6.2's chain: the JTAG-DP nearest TDO); the AHB-AP behind the
// DP onto the system's bus; nJTRST resets both TAPs, NRST is the chip's reset pin.
#include <functional>

#include "jtag/boundary_scan_tap.hpp"
#include "jtag/debug_port.hpp"
#include "jtag/memory_access_port.hpp"
#include "jtag/remote_bitbang.hpp"
#include "jtag/scan_chain.hpp"

namespace emu::jtag {

class swj_port final : public jtag_pins {
  public:
    // nrst(asserted) follows the reset pin as the adapter drives it.
    swj_port(debug_bus& bus, std::function<void(bool)> nrst)
        : ap_{bus}, dp_{ap_}, chain_{{&boundary_scan_, &dp_}}, nrst_{std::move(nrst)} {}

    // The debug domain's power-on reset (not NRST's: the DP and AP outlive it).
    void power_on_reset() {
        dp_.power_on_reset();
        ap_.reset();
        chain_.set_trst(true);
        chain_.set_trst(trst_);
    }

    void drive(bool tck, bool tms, bool tdi) override { chain_.drive(tck, tms, tdi); }
    bool tdo() override { return chain_.tdo(); }
    void set_resets(bool trst, bool srst) override {
        trst_ = trst;
        chain_.set_trst(trst);
        if (srst != srst_) {
            srst_ = srst;
            nrst_(srst);
        }
    }
    bool srst() const { return srst_; }

    const scan_chain& chain() const { return chain_; }
    const debug_port& dp() const { return dp_; }

  private:
    boundary_scan_tap boundary_scan_;
    memory_access_port ap_;
    debug_port dp_;
    scan_chain chain_;
    std::function<void(bool)> nrst_;
    bool trst_ = false;
    bool srst_ = false;
};

}  // namespace emu::jtag
