#include "core/system_control_space.hpp"

#include <array>

#include "core/core_debug.hpp"

namespace emu {

namespace {

// Offsets within the system control space.
constexpr std::uint32_t ictr = 0x004;
constexpr std::uint32_t actlr = 0x008;
constexpr std::uint32_t syst_csr = 0x010;
constexpr std::uint32_t syst_rvr = 0x014;
constexpr std::uint32_t syst_cvr = 0x018;
constexpr std::uint32_t syst_calib = 0x01C;
constexpr std::uint32_t iser = 0x100;
constexpr std::uint32_t icer = 0x180;
constexpr std::uint32_t ispr = 0x200;
constexpr std::uint32_t icpr = 0x280;
constexpr std::uint32_t iabr = 0x300;
constexpr std::uint32_t ipr = 0x400;
constexpr std::uint32_t ipr_end = ipr + irq_count;  // one byte an IRQ
constexpr std::uint32_t nvic_words = (irq_count + 31) / 32;
constexpr std::uint32_t cpuid_offset = 0xD00;
constexpr std::uint32_t icsr_offset = 0xD04;
constexpr std::uint32_t vtor = 0xD08;
constexpr std::uint32_t aircr = 0xD0C;
constexpr std::uint32_t scr = 0xD10;
constexpr std::uint32_t ccr = 0xD14;
constexpr std::uint32_t shpr = 0xD18;  // SHPR1..3: exceptions 4..15, a byte each
constexpr std::uint32_t shpr_end = 0xD24;
constexpr std::uint32_t shcsr_offset = 0xD24;
constexpr std::uint32_t cfsr = 0xD28;
constexpr std::uint32_t hfsr = 0xD2C;
constexpr std::uint32_t dfsr = 0xD30;
constexpr std::uint32_t mmfar = 0xD34;
constexpr std::uint32_t bfar = 0xD38;
constexpr std::uint32_t afsr = 0xD3C;
constexpr std::uint32_t demcr_offset = 0xDFC;
// DEMCR's bits: VC_CORERESET and VC_MMERR..VC_HARDERR, MON_EN..MON_REQ, TRCENA; the MON_ bits are
// the ones a local reset clears.
constexpr std::uint32_t demcr_writable = 0x010F'07F1;
constexpr std::uint32_t demcr_monitor = 0x000F'0000;
constexpr std::uint32_t cpacr = 0xD88;
constexpr std::uint32_t mpu_type = 0xD90;
constexpr std::uint32_t mpu_ctrl = 0xD94;
constexpr std::uint32_t mpu_rnr = 0xD98;
constexpr std::uint32_t mpu_rbar = 0xD9C;
constexpr std::uint32_t mpu_rasr = 0xDA0;
constexpr std::uint32_t mpu_alias_end = 0xDB8;  // RBAR_A1..RASR_A3 alias the two above

// RBAR and its aliases, as opposed to RASR and its: the pair repeats every 8 bytes.
constexpr bool is_mpu_rbar(std::uint32_t offset) {
    return (offset - mpu_rbar) % (2 * (mpu_rasr - mpu_rbar)) == 0;
}
constexpr std::uint32_t stir = 0xF00;
constexpr std::uint32_t fpccr = 0xF34;
constexpr std::uint32_t fpcar = 0xF38;
constexpr std::uint32_t fpdscr = 0xF3C;

constexpr std::uint32_t aircr_vectkey = 0x05FA;
constexpr std::uint32_t aircr_vectkeystat = 0xFA05;
constexpr std::uint32_t aircr_sysresetreq = 1U << 2;
constexpr std::uint32_t aircr_vectclractive = 1U << 1;
constexpr std::uint32_t aircr_vectreset = 1U << 0;

// The SCS's identification, PID4..PID7, PID0..PID3, CID0..CID3 (the Cortex-M4 TRM): part 0x00C,
// ARM's JEP106 code, CID class 14; a debugger walking the ROM table reads it.
constexpr std::uint32_t id_registers = 0xFD0;
constexpr std::array<std::uint32_t, 12> identification{0x04, 0, 0,    0,    0x0C, 0xB0,
                                                       0x0B, 0, 0x0D, 0xE0, 0x05, 0xB1};

constexpr std::uint32_t bit(unsigned n) {
    return std::uint32_t{1} << n;
}

}  // namespace

system_control_space::system_control_space(exception_state& exceptions, systick& tick,
                                           std::function<int()> current_exception,
                                           std::function<void()> request_reset,
                                           std::function<void()> mpu_changed,
                                           std::function<void()> traps_changed)
    : exceptions_{exceptions},
      tick_{tick},
      current_exception_{std::move(current_exception)},
      request_reset_{std::move(request_reset)},
      mpu_changed_{std::move(mpu_changed)},
      traps_changed_{std::move(traps_changed)} {}

void system_control_space::reset() {
    scb = {};
    mpu = {};
    actlr_ = 0;
    demcr &= ~demcr_monitor;
}

void system_control_space::power_on_reset() {
    demcr = 0;
}

std::uint32_t system_control_space::priority_word(int first_exception) const {
    std::uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
        const int number = first_exception + k;
        if (number < exception_count) {
            word |= std::uint32_t{exceptions_.priority_byte(number)} << (8 * k);
        }
    }
    return word;
}

void system_control_space::write_priority_bytes(int first_exception, std::uint32_t offset,
                                                std::uint32_t value, unsigned size) {
    // The priority registers take byte, halfword and word writes (B3.4.9).
    const unsigned first_lane = offset & 3U;
    for (unsigned lane = 0; lane < size; ++lane) {
        const int number = first_exception + static_cast<int>(first_lane + lane);
        if (number < exception_count) {
            exceptions_.set_priority_byte(number, static_cast<std::uint8_t>(value >> (8 * lane)));
        }
    }
}

std::uint32_t system_control_space::icsr() const {
    const int active = current_exception_();
    const int pending = exceptions_.highest_pending();
    const bool irq_pending = exceptions_.irq_pending();
    // RETTOBASE: no other exception is active than the one running.
    const bool rettobase = active != 0 && exceptions_.active_count() <= 1;
    return static_cast<std::uint32_t>(active) | (rettobase ? bit(11) : 0U) |
           static_cast<std::uint32_t>(pending) << 12 | (irq_pending ? bit(22) : 0U) |
           (exceptions_.is_pending(exception::systick) ? bit(26) : 0U) |
           (exceptions_.is_pending(exception::pendsv) ? bit(28) : 0U) |
           (exceptions_.is_pending(exception::nmi) ? bit(31) : 0U);
}

std::uint32_t system_control_space::shcsr() const {
    const auto active = [this](int n) { return exceptions_.is_active(n); };
    const auto pending = [this](int n) { return exceptions_.is_pending(n); };
    return (active(exception::mem_manage) ? bit(0) : 0U) |
           (active(exception::bus_fault) ? bit(1) : 0U) |
           (active(exception::usage_fault) ? bit(3) : 0U) |
           (active(exception::svcall) ? bit(7) : 0U) |
           (active(exception::debug_monitor) ? bit(8) : 0U) |
           (active(exception::pendsv) ? bit(10) : 0U) |
           (active(exception::systick) ? bit(11) : 0U) |
           (pending(exception::usage_fault) ? bit(12) : 0U) |
           (pending(exception::mem_manage) ? bit(13) : 0U) |
           (pending(exception::bus_fault) ? bit(14) : 0U) |
           (pending(exception::svcall) ? bit(15) : 0U) |
           (exceptions_.fault_enabled(exception::mem_manage) ? bit(16) : 0U) |
           (exceptions_.fault_enabled(exception::bus_fault) ? bit(17) : 0U) |
           (exceptions_.fault_enabled(exception::usage_fault) ? bit(18) : 0U);
}

void system_control_space::write_shcsr(std::uint32_t value) {
    // Only the enables are meant to be written; the active and pending bits are for debuggers.
    exceptions_.set_fault_enabled(exception::mem_manage, (value & bit(16)) != 0);
    exceptions_.set_fault_enabled(exception::bus_fault, (value & bit(17)) != 0);
    exceptions_.set_fault_enabled(exception::usage_fault, (value & bit(18)) != 0);
}

std::uint32_t system_control_space::read(std::uint32_t offset, unsigned size) {
    if (debug_registers != nullptr && core_debug::answers(offset)) {
        return debug_registers->read(offset, size);
    }
    if (offset >= ipr && offset < ipr_end) {
        const auto first = static_cast<int>(offset & ~3U) - static_cast<int>(ipr);
        return lanes_of_word(priority_word(exception::first_irq + first), offset, size);
    }
    if (offset >= shpr && offset < shpr_end) {
        const auto first = static_cast<int>(offset & ~3U) - static_cast<int>(shpr);
        return lanes_of_word(priority_word(exception::mem_manage + first), offset, size);
    }
    if (offset >= cfsr && offset < cfsr + 4) {
        return lanes_of_word(scb.cfsr, offset, size);  // MMFSR, BFSR, UFSR by byte or half
    }
    return lanes_of_word(read_word(offset & ~3U), offset, size);
}

std::uint32_t system_control_space::read_word(std::uint32_t offset) {
    if (offset >= iser && offset < iser + 4 * nvic_words) {
        const std::uint32_t word = (offset - iser) / 4;
        std::uint32_t bits = 0;
        for (unsigned k = 0; k < 32 && word * 32 + k < irq_count; ++k) {
            bits |= exceptions_.irq_enabled(static_cast<int>(word * 32 + k)) ? bit(k) : 0U;
        }
        return bits;
    }
    const auto by_irq = [offset](std::uint32_t first, auto state) {
        const std::uint32_t word = (offset - first) / 4;
        std::uint32_t bits = 0;
        for (unsigned k = 0; k < 32 && word * 32 + k < irq_count; ++k) {
            bits |= state(exception::first_irq + static_cast<int>(word * 32 + k)) ? bit(k) : 0U;
        }
        return bits;
    };
    const auto in = [offset](std::uint32_t first) {
        return offset >= first && offset < first + 4 * nvic_words;
    };
    if (in(icer)) {
        return read_word(iser + (offset - icer));
    }
    if (in(ispr) || in(icpr)) {
        return by_irq(in(ispr) ? ispr : icpr, [this](int n) { return exceptions_.is_pending(n); });
    }
    if (in(iabr)) {
        return by_irq(iabr, [this](int n) { return exceptions_.is_active(n); });
    }
    switch (offset) {
        case ictr:
            return nvic_words - 1;
        case actlr:
            return actlr_;
        case syst_csr:
            return tick_.read_csr();
        case syst_rvr:
            return tick_.rvr();
        case syst_cvr:
            return tick_.cvr();
        case syst_calib:
            return systick::calib;
        case cpuid_offset:
            return cpuid;
        case icsr_offset:
            return icsr();
        case vtor:
            return scb.vtor;
        case aircr:
            return aircr_vectkeystat << 16 | exceptions_.priority_grouping() << 8;
        case scr:
            return scb.scr;
        case ccr:
            return scb.ccr;
        case shcsr_offset:
            return shcsr();
        case hfsr:
            return scb.hfsr;
        case dfsr:
        case afsr:
            return 0;
        case demcr_offset:
            return demcr;
        case mmfar:
            return scb.mmfar;
        case bfar:
            return scb.bfar;
        case cpacr:
            return scb.cpacr;
        case mpu_type:
            return mpu_state::region_count << 8;  // 8 unified regions
        case mpu_ctrl:
            return mpu.ctrl;
        case mpu_rnr:
            return mpu.rnr;
        case fpccr:
            return scb.fpccr;
        case fpcar:
            return scb.fpcar;
        case fpdscr:
            return scb.fpdscr;
        default:
            break;
    }
    if (offset >= mpu_rbar && offset < mpu_alias_end) {
        const std::uint32_t region = mpu.rnr % mpu_state::region_count;
        return is_mpu_rbar(offset) ? mpu.rbar[region] | region : mpu.rasr[region];
    }
    if (offset >= id_registers) {
        return identification[(offset - id_registers) / 4];
    }
    return 0;  // reserved or unmodelled: reads as zero
}

void system_control_space::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    if (debug_registers != nullptr && core_debug::answers(offset)) {
        debug_registers->write(offset, value, size);
        return;
    }
    if (offset >= ipr && offset < ipr_end) {
        const auto first = static_cast<int>(offset & ~3U) - static_cast<int>(ipr);
        write_priority_bytes(exception::first_irq + first, offset, value, size);
        return;
    }
    if (offset >= shpr && offset < shpr_end) {
        const auto first = static_cast<int>(offset & ~3U) - static_cast<int>(shpr);
        write_priority_bytes(exception::mem_manage + first, offset, value, size);
        return;
    }
    if (offset >= cfsr && offset < cfsr + 4) {
        // Write one to clear, by byte, halfword or word.
        scb.cfsr &= ~merge_into_word(0, offset, value, size);
        return;
    }
    write_word(offset & ~3U, merge_into_word(0, offset, value, size));
}

void system_control_space::write_word(std::uint32_t offset, std::uint32_t value) {
    const auto each_irq = [value](std::uint32_t word, auto act) {
        for (unsigned k = 0; k < 32 && word * 32 + k < irq_count; ++k) {
            if ((value & bit(k)) != 0) {
                act(static_cast<int>(word * 32 + k));
            }
        }
    };
    const auto in = [offset](std::uint32_t first) {
        return offset >= first && offset < first + 4 * nvic_words;
    };
    if (in(iser) || in(icer)) {
        const bool enable = in(iser);
        each_irq((offset - (enable ? iser : icer)) / 4,
                 [this, enable](int irq) { exceptions_.set_irq_enabled(irq, enable); });
        return;
    }
    if (in(ispr) || in(icpr)) {
        const bool pend = in(ispr);
        each_irq((offset - (pend ? ispr : icpr)) / 4, [this, pend](int irq) {
            if (pend) {
                exceptions_.set_pending(exception::first_irq + irq);
            } else {
                exceptions_.clear_pending(exception::first_irq + irq);
            }
        });
        return;
    }
    if (offset >= mpu_rbar && offset < mpu_alias_end) {
        if (is_mpu_rbar(offset)) {
            // VALID (bit 4) selects the region in RBAR's own REGION field.
            if ((value & bit(4)) != 0) {
                mpu.rnr = value & 0xFU;
            }
            mpu.rbar[mpu.rnr % mpu_state::region_count] = value & ~0x1FU;
        } else {
            mpu.rasr[mpu.rnr % mpu_state::region_count] = value;
        }
        mpu_changed_();
        return;
    }
    switch (offset) {
        case actlr:
            actlr_ = value;
            break;
        case syst_csr:
            tick_.write_csr(value);
            break;
        case syst_rvr:
            tick_.write_rvr(value);
            break;
        case syst_cvr:
            tick_.write_cvr();
            break;
        case icsr_offset:
            if ((value & bit(31)) != 0) {
                exceptions_.set_pending(exception::nmi);
            }
            if ((value & bit(28)) != 0) {
                exceptions_.set_pending(exception::pendsv);
            } else if ((value & bit(27)) != 0) {
                exceptions_.clear_pending(exception::pendsv);
            }
            if ((value & bit(26)) != 0) {
                exceptions_.set_pending(exception::systick);
            } else if ((value & bit(25)) != 0) {
                exceptions_.clear_pending(exception::systick);
            }
            break;
        case vtor:
            scb.vtor = value & 0xFFFF'FF80U;  // TBLOFF[31:7]
            break;
        case aircr:
            // Without the key the write is ignored (B3.2.6).
            if ((value >> 16) == aircr_vectkey) {
                exceptions_.set_priority_grouping((value >> 8) & 7U);
                if ((value & aircr_sysresetreq) != 0) {
                    request_reset_();
                } else if ((value & aircr_vectreset) != 0 && vector_reset) {
                    vector_reset();  // for a debugger: the processor alone
                }
                static_cast<void>(aircr_vectclractive);  // debug use only: not modelled
            }
            break;
        case scr:
            scb.scr = value & 0x16U;
            break;
        case ccr:
            scb.ccr = value & 0x31BU;
            traps_changed_();
            break;
        case shcsr_offset:
            write_shcsr(value);
            break;
        case hfsr:
            scb.hfsr &= ~value;  // write one to clear
            break;
        case mmfar:
            scb.mmfar = value;
            break;
        case bfar:
            scb.bfar = value;
            break;
        case cpacr:
            scb.cpacr = value & 0x00F0'0000U;
            traps_changed_();
            break;
        case mpu_ctrl:
            mpu.ctrl = value & 7U;
            mpu_changed_();
            break;
        case mpu_rnr:
            mpu.rnr = value & 0xFFU;
            break;
        case stir:
            // Only interrupts can be triggered this way.
            if ((value & 0x1FFU) < irq_count) {
                exceptions_.set_pending(exception::first_irq + static_cast<int>(value & 0x1FFU));
            }
            break;
        case demcr_offset:
            demcr = value & demcr_writable;
            if (demcr_written) {
                demcr_written();
            }
            break;
        case fpccr:
            scb.fpccr = value;
            break;
        case fpcar:
            scb.fpcar = value & ~7U;
            break;
        case fpdscr:
            scb.fpdscr = value;
            break;
        default:
            break;  // read-only or reserved: writes are ignored
    }
}

}  // namespace emu
