#pragma once
// Halting debug of the Cortex-M4 (ARMv7-M C1.6): DHCSR, DCRSR and DCRDR, DFSR, and what DEMCR's
// vector catches do. One model for every debugger: the DAP reaches these registers as memory
// accesses through the bus (memory_map::debug_read and debug_write), the gdb server through the
// same accesses or through the calls below; the core's breakpoints and watchpoints behind the FPB,
// the DWT and gdb end in the same debug events, which halt the core here.
//
// Debug state. While the core is halted (S_HALT) it executes nothing, but the board's time goes
// on as its caller lets it: machine::run_until(t) with the core halted runs every event due up to
// t (the peripherals, the watchdog, the timers) and returns at t, the image's registers and memory
// as they were. A front end that holds time still while its debugger thinks (the gdb server)
// simply does not call run_until; one that lets the board run on at about real time while a
// debugger is attached (the DAP over JTAG) goes on calling it, paced by the wall clock. A reset,
// however it comes (the watchdog, SYSRESETREQ, NRST), clears C_HALT as on the chip: the core runs
// from the reset vector unless DEMCR.VC_CORERESET catches it there.
//
// For a front end, per access: nothing but the bus (the DAP's AHB-AP reads and writes
// 0xE000EDF0.. as any other address). For the run loop: machine::run_until, and halted() or
// machine::debug_stopped() to tell why it returned early.
//
// Where the model is coarser than the chip: a halt request written while the core runs takes
// effect before the next block of instructions, not the next instruction; S_REGRDY is set at once
// (a transfer takes no time); C_SNAPSTALL is ignored, and of DEMCR's monitor bits only MON_EN
// acts (MON_PEND, MON_STEP and MON_REQ are kept as written); DFSR.EXTERNAL has no source on this
// board (no EDBGRQ); the DWT's cycle counter counts on while the core is halted; a step of a
// locked-up core passes one cycle and leaves it locked up; a reset while a step is pending ends the
// step at the reset vector. A locked-up core stays locked up whether halted or not (S_LOCKUP and
// S_HALT together): a reset ends it.
#include <cstdint>
#include <optional>

#include "bus/peripheral.hpp"

namespace emu {

class machine;

namespace dhcsr_bits {
inline constexpr std::uint32_t c_debugen = 1U << 0;
inline constexpr std::uint32_t c_halt = 1U << 1;
inline constexpr std::uint32_t c_step = 1U << 2;
inline constexpr std::uint32_t c_maskints = 1U << 3;
inline constexpr std::uint32_t s_regrdy = 1U << 16;
inline constexpr std::uint32_t s_halt = 1U << 17;
inline constexpr std::uint32_t s_sleep = 1U << 18;
inline constexpr std::uint32_t s_lockup = 1U << 19;
inline constexpr std::uint32_t s_retire_st = 1U << 24;
inline constexpr std::uint32_t s_reset_st = 1U << 25;
inline constexpr std::uint32_t dbgkey = 0xA05FU << 16;  // in the top half of a write
}  // namespace dhcsr_bits

namespace dfsr_bits {
inline constexpr std::uint32_t halted = 1U << 0;
inline constexpr std::uint32_t bkpt = 1U << 1;
inline constexpr std::uint32_t dwttrap = 1U << 2;
inline constexpr std::uint32_t vcatch = 1U << 3;
inline constexpr std::uint32_t external = 1U << 4;
}  // namespace dfsr_bits

namespace demcr_bits {
inline constexpr std::uint32_t vc_corereset = 1U << 0;
inline constexpr std::uint32_t vc_mmerr = 1U << 4;
inline constexpr std::uint32_t vc_nocperr = 1U << 5;
inline constexpr std::uint32_t vc_chkerr = 1U << 6;
inline constexpr std::uint32_t vc_staterr = 1U << 7;
inline constexpr std::uint32_t vc_buserr = 1U << 8;
inline constexpr std::uint32_t vc_interr = 1U << 9;
inline constexpr std::uint32_t vc_harderr = 1U << 10;
inline constexpr std::uint32_t mon_en = 1U << 16;
}  // namespace demcr_bits

// DCRSR.REGSEL (C1.6.3): R0..R12, SP, LR, DebugReturnAddress, xPSR, MSP, PSP, the packed
// CONTROL/FAULTMASK/BASEPRI/PRIMASK, FPSCR and S0..S31; anything else is reserved.
namespace core_register {
inline constexpr unsigned sp = 13;
inline constexpr unsigned lr = 14;
inline constexpr unsigned pc = 15;  // DebugReturnAddress
inline constexpr unsigned xpsr = 16;
inline constexpr unsigned msp = 17;
inline constexpr unsigned psp = 18;
inline constexpr unsigned special = 20;  // CONTROL[31:24] FAULTMASK[23:16] BASEPRI[15:8] PRIMASK
inline constexpr unsigned fpscr = 33;
inline constexpr unsigned s0 = 64;
inline constexpr unsigned s31 = 95;
}  // namespace core_register

class core_debug final : public peripheral {
  public:
    // Offsets within the system control space of the registers this model answers.
    static constexpr std::uint32_t dfsr_offset = 0xD30;
    static constexpr std::uint32_t dhcsr_offset = 0xDF0;
    static constexpr std::uint32_t dcrsr_offset = 0xDF4;
    static constexpr std::uint32_t dcrdr_offset = 0xDF8;
    static bool answers(std::uint32_t offset) {
        return offset - dfsr_offset < 4 || offset - dhcsr_offset < 12;
    }

    explicit core_debug(machine& core);

    // peripheral: offsets within the system control space (answers(offset)). Whether the access
    // comes from a debugger or from the core's own code is the bus's to say: C_DEBUGEN takes a
    // debugger's write only.
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    // Only a power-on reset resets DHCSR's enable, DFSR and the rest of the debug domain.
    void power_on_reset();
    // Any reset of the core: C_HALT clears, S_RESET_ST is set, VC_CORERESET may halt the core at
    // the reset vector.
    void core_reset();

    // --- the state, for the run loop and the front ends ---
    bool enabled() const { return debugen_; }
    // In Debug state: the core executes nothing until a debugger resumes or steps it.
    bool halted() const { return halted_; }
    // A step was asked for: the core runs one instruction (or enters an exception), then halts.
    bool stepping() const { return step_pending_; }
    // C_MASKINTS: PendSV, SysTick and the interrupts are not taken while the core runs or steps.
    bool masks_interrupts() const { return debugen_ && maskints_; }
    std::uint32_t dhcsr_control() const;
    std::uint32_t dfsr() const { return dfsr_; }
    // How many times the core has entered Debug state: a run tells a halt of its own from one it
    // began with.
    std::uint64_t entries() const { return entries_; }

    // --- the front ends' calls, as a debugger's DHCSR writes would do them ---
    // C_DEBUGEN set (a debugger attached).
    void enable();
    // A halt request: the core enters Debug state at the next boundary (DFSR.HALTED).
    void halt();
    // Out of Debug state: the core runs on.
    void resume();
    // Out of Debug state for one step; halted again after it (DFSR.HALTED).
    void step();

    // --- debug events, from the machine ---
    // A breakpoint (the FPB, a debugger's, a BKPT instruction) or a watchpoint (DWTTRAP) while
    // halting debug is enabled: the core halts. Without it, the machine takes them to the
    // DebugMonitor, to HardFault or nowhere (C1.4).
    void enter_debug_state(std::uint32_t reasons);
    // The step the core was let out for is done.
    void step_done();
    // An exception entered (its handler's first instruction next), with the fault status bits
    // its cause set (0 for an interrupt): true if a vector catch halted the core.
    bool catch_vector(int exception_number, std::uint32_t fault_status);
    void note_debug_event(std::uint32_t reasons) { dfsr_ |= reasons; }

    // The core's registers by REGSEL, as a DCRSR transfer reads and writes them (for the gdb
    // server too, so that both front ends see one register file): nothing for a reserved REGSEL.
    // CONTROL reads its three ARMv7-M bits (nPRIV, SPSEL, FPCA); a write of xPSR keeps IPSR, the
    // exception the core is in.
    std::optional<std::uint32_t> read_core_register(unsigned regsel) const;
    void write_core_register(unsigned regsel, std::uint32_t value);

  private:
    std::uint32_t dhcsr();
    void write_dhcsr(std::uint32_t value);
    void transfer(std::uint32_t dcrsr);

    machine& core_;
    bool debugen_ = false;
    bool halt_request_ = false;  // C_HALT as written or set on entry to Debug state
    bool step_ = false;          // C_STEP
    bool maskints_ = false;      // C_MASKINTS
    bool halted_ = false;        // S_HALT
    bool step_pending_ = false;
    bool regrdy_ = false;
    bool reset_since_read_ = false;
    std::uint64_t retired_at_read_ = 0;  // the core's instruction count at the last read
    std::uint32_t dcrdr_ = 0;
    std::uint32_t dfsr_ = 0;
    std::uint64_t entries_ = 0;
};

}  // namespace emu
