#include "core/core_debug.hpp"

#include "core/machine.hpp"

namespace emu {

namespace {

constexpr std::uint32_t dcrsr_regwnr = 1U << 16;
constexpr std::uint32_t dcrsr_regsel = 0x7FU;
constexpr std::uint32_t dfsr_writable = 0x1FU;

constexpr std::uint32_t xpsr_ipsr = 0x1FFU;  // the exception number (B1.4.2)
// CONTROL on ARMv7-M: nPRIV, SPSEL and FPCA; the CPU model keeps a bit 3 of its own (ARMv8-M's
// SFPA), which the Cortex-M4 does not have.
constexpr std::uint32_t control_bits = 0x7U;
constexpr std::uint32_t basepri_bits = 0xF0U;  // the four priority bits the chip implements

constexpr bool covers_top_byte(std::uint32_t offset, unsigned size) {
    return (offset & 3U) + size == 4;
}

}  // namespace

core_debug::core_debug(machine& core) : core_{core} {}

void core_debug::power_on_reset() {
    debugen_ = false;
    halt_request_ = false;
    step_ = false;
    maskints_ = false;
    halted_ = false;
    step_pending_ = false;
    regrdy_ = false;
    dcrdr_ = 0;
    dfsr_ = 0;
    reset_since_read_ = false;
    retired_at_read_ = core_.instructions();
}

void core_debug::core_reset() {
    const bool was_stepping = step_pending_;
    halt_request_ = false;
    halted_ = false;
    step_pending_ = false;
    reset_since_read_ = true;
    if (debugen_ && (core_.scs().demcr & demcr_bits::vc_corereset) != 0) {
        enter_debug_state(dfsr_bits::vcatch);
    } else if (debugen_ && was_stepping) {
        enter_debug_state(dfsr_bits::halted);
    }
}

std::uint32_t core_debug::dhcsr_control() const {
    return (debugen_ ? dhcsr_bits::c_debugen : 0U) | (halt_request_ ? dhcsr_bits::c_halt : 0U) |
           (step_ ? dhcsr_bits::c_step : 0U) | (maskints_ ? dhcsr_bits::c_maskints : 0U);
}

std::uint32_t core_debug::dhcsr() {
    const core_state state = core_.state();
    std::uint32_t value = dhcsr_control() | (regrdy_ && halted_ ? dhcsr_bits::s_regrdy : 0U) |
                          (halted_ ? dhcsr_bits::s_halt : 0U) |
                          (state == core_state::sleeping ? dhcsr_bits::s_sleep : 0U) |
                          (state == core_state::locked_up ? dhcsr_bits::s_lockup : 0U);
    if (core_.instructions() != retired_at_read_) {
        value |= dhcsr_bits::s_retire_st;
    }
    if (reset_since_read_) {
        value |= dhcsr_bits::s_reset_st;
    }
    return value;
}

std::uint32_t core_debug::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    std::uint32_t word = 0;
    switch (word_offset) {
        case dhcsr_offset:
            word = dhcsr();
            // The sticky bits clear on a read of their byte only: a narrower read that leaves
            // it out keeps them (C1.6.2).
            if (covers_top_byte(offset, size)) {
                reset_since_read_ = false;
                retired_at_read_ = core_.instructions();
            }
            break;
        case dcrdr_offset:
            word = dcrdr_;
            break;
        case dfsr_offset:
            word = dfsr_;
            break;
        default:
            break;  // DCRSR is write-only
    }
    return lanes_of_word(word, offset, size);
}

void core_debug::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    switch (word_offset) {
        case dhcsr_offset:
            // Only a word carries the key: any narrower write is ignored with the keyless ones.
            if (size == 4) {
                write_dhcsr(value);
            }
            break;
        case dcrsr_offset:
            if (size == 4) {
                transfer(value);
            }
            break;
        case dcrdr_offset:
            dcrdr_ = merge_into_word(dcrdr_, offset, value, size);
            break;
        case dfsr_offset:
            dfsr_ &= ~(merge_into_word(0, offset, value, size) & dfsr_writable);  // one clears
            break;
        default:
            break;
    }
}

void core_debug::write_dhcsr(std::uint32_t value) {
    if ((value & 0xFFFF'0000U) != dhcsr_bits::dbgkey) {
        return;  // without DBGKEY the write is ignored (C1.6.2)
    }
    // The core's own code cannot change C_DEBUGEN: only a debugger's access can.
    if (core_.bus().debugger_accessing()) {
        debugen_ = (value & dhcsr_bits::c_debugen) != 0;
    }
    if (!debugen_) {
        // With halting debug off the other control bits mean nothing, and a halted core runs.
        halt_request_ = step_ = maskints_ = false;
        step_pending_ = false;
        if (halted_) {
            halted_ = false;
            core_.debug_state_changed();
        }
        return;
    }
    const bool halt = (value & dhcsr_bits::c_halt) != 0;
    step_ = (value & dhcsr_bits::c_step) != 0;
    // C_MASKINTS may change only in Debug state, or with the write that asks for it.
    if (halted_ || halt) {
        maskints_ = (value & dhcsr_bits::c_maskints) != 0;
    }
    if (halt) {
        halt_request_ = true;
        if (!halted_) {
            enter_debug_state(dfsr_bits::halted);
        }
        return;
    }
    halt_request_ = false;
    if (halted_) {
        halted_ = false;
        step_pending_ = step_;
        core_.debug_state_changed();
    }
}

void core_debug::enable() {
    debugen_ = true;
}

void core_debug::halt() {
    debugen_ = true;
    halt_request_ = true;
    step_pending_ = false;
    if (!halted_) {
        enter_debug_state(dfsr_bits::halted);
    }
}

void core_debug::resume() {
    halt_request_ = false;
    step_ = false;
    step_pending_ = false;
    if (halted_) {
        halted_ = false;
        core_.debug_state_changed();
    }
}

void core_debug::step() {
    halt_request_ = false;
    step_ = true;
    if (halted_) {
        halted_ = false;
        step_pending_ = true;
        core_.debug_state_changed();
    }
}

void core_debug::enter_debug_state(std::uint32_t reasons) {
    dfsr_ |= reasons;
    halt_request_ = true;
    step_pending_ = false;
    regrdy_ = true;
    if (!halted_) {
        halted_ = true;
        ++entries_;
        core_.debug_state_changed();
    }
}

void core_debug::step_done() {
    if (step_pending_) {
        enter_debug_state(dfsr_bits::halted);
    }
}

bool core_debug::catch_vector(int exception_number, std::uint32_t fault_status) {
    if (!debugen_) {
        return false;
    }
    const std::uint32_t demcr = core_.scs().demcr;
    const auto caught = [demcr](std::uint32_t bit) { return (demcr & bit) != 0; };
    constexpr std::uint32_t entry_errors = fault_status::stkerr | fault_status::unstkerr |
                                           fault_status::mstkerr | fault_status::munstkerr;
    constexpr std::uint32_t checks = fault_status::unaligned | fault_status::divbyzero;
    bool catches = (fault_status & entry_errors) != 0 && caught(demcr_bits::vc_interr);
    switch (exception_number) {
        case exception::hard_fault:
            catches = catches || caught(demcr_bits::vc_harderr);
            break;
        case exception::mem_manage:
            catches = catches || caught(demcr_bits::vc_mmerr);
            break;
        case exception::bus_fault:
            catches = catches || caught(demcr_bits::vc_buserr);
            break;
        case exception::usage_fault:
            if ((fault_status & fault_status::nocp) != 0) {
                catches = catches || caught(demcr_bits::vc_nocperr);
            } else if ((fault_status & checks) != 0) {
                catches = catches || caught(demcr_bits::vc_chkerr);
            } else {
                catches = catches || caught(demcr_bits::vc_staterr);
            }
            break;
        default:
            break;
    }
    if (catches) {
        enter_debug_state(dfsr_bits::vcatch);
    }
    return catches;
}

void core_debug::transfer(std::uint32_t dcrsr) {
    // Only in Debug state does a transfer complete (S_REGRDY); elsewhere it is unpredictable, and
    // here it does nothing.
    regrdy_ = false;
    if (!halted_) {
        return;
    }
    const unsigned regsel = dcrsr & dcrsr_regsel;
    if ((dcrsr & dcrsr_regwnr) != 0) {
        write_core_register(regsel, dcrdr_);
    } else if (const std::optional<std::uint32_t> value = read_core_register(regsel)) {
        dcrdr_ = *value;
    }
    regrdy_ = true;
}

std::optional<std::uint32_t> core_debug::read_core_register(unsigned regsel) const {
    if (regsel <= 12) {
        return core_.reg(UC_ARM_REG_R0 + static_cast<int>(regsel));
    }
    if (regsel >= core_register::s0 && regsel <= core_register::s31) {
        return core_.reg(UC_ARM_REG_S0 + static_cast<int>(regsel - core_register::s0));
    }
    switch (regsel) {
        case core_register::sp:
            return core_.reg(UC_ARM_REG_SP);
        case core_register::lr:
            return core_.reg(UC_ARM_REG_LR);
        case core_register::pc:
            return core_.reg(UC_ARM_REG_PC) & ~1U;
        case core_register::xpsr:
            return core_.reg(UC_ARM_REG_XPSR);
        case core_register::msp:
            return core_.reg(UC_ARM_REG_MSP);
        case core_register::psp:
            return core_.reg(UC_ARM_REG_PSP);
        case core_register::special:
            return (core_.special_reg(UC_ARM_REG_CONTROL) & control_bits) << 24 |
                   (core_.special_reg(UC_ARM_REG_FAULTMASK) & 1U) << 16 |
                   (core_.special_reg(UC_ARM_REG_BASEPRI) & basepri_bits) << 8 |
                   (core_.special_reg(UC_ARM_REG_PRIMASK) & 1U);
        case core_register::fpscr:
            return core_.reg(UC_ARM_REG_FPSCR);
        default:
            return std::nullopt;
    }
}

void core_debug::write_core_register(unsigned regsel, std::uint32_t value) {
    if (regsel <= 12) {
        core_.set_reg(UC_ARM_REG_R0 + static_cast<int>(regsel), value);
    } else if (regsel >= core_register::s0 && regsel <= core_register::s31) {
        core_.set_reg(UC_ARM_REG_S0 + static_cast<int>(regsel - core_register::s0), value);
    } else {
        switch (regsel) {
            case core_register::sp:
                core_.set_reg(UC_ARM_REG_SP, value);
                break;
            case core_register::lr:
                core_.set_reg(UC_ARM_REG_LR, value);
                break;
            case core_register::pc:
                core_.set_reg(UC_ARM_REG_PC, value | 1U);  // the core runs Thumb code only
                break;
            case core_register::xpsr:
                // IPSR is the exception the core is in: a debugger cannot move it elsewhere.
                core_.set_reg(UC_ARM_REG_XPSR,
                              (value & ~xpsr_ipsr) | (core_.reg(UC_ARM_REG_XPSR) & xpsr_ipsr));
                break;
            case core_register::msp:
                core_.set_reg(UC_ARM_REG_MSP, value);
                break;
            case core_register::psp:
                core_.set_reg(UC_ARM_REG_PSP, value);
                break;
            case core_register::special:
                core_.set_special_reg(UC_ARM_REG_FAULTMASK, (value >> 16) & 1U);
                core_.set_special_reg(UC_ARM_REG_BASEPRI, (value >> 8) & basepri_bits);
                core_.set_special_reg(UC_ARM_REG_PRIMASK, value & 1U);
                core_.set_special_reg(UC_ARM_REG_CONTROL, (value >> 24) & control_bits);
                break;
            case core_register::fpscr:
                core_.set_reg(UC_ARM_REG_FPSCR, value);
                break;
            default:
                return;  // reserved: nothing happens
        }
    }
    core_.registers_changed();
}

}  // namespace emu
