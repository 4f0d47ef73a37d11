// The traps the CPU model lacks (Unicorn 2.0.1, QEMU 5.0): a division by zero while
// CCR.DIV_0_TRP is set (A7.7.127, B3.2.8), a floating-point instruction while CPACR does not
// grant CP10 and CP11 (B3.2.20), an unaligned halfword or word access while CCR.UNALIGN_TRP is
// set (A3.2.1). Each is taken precisely at the instruction, which does not run; where no divide
// or floating-point instruction runs they cost nothing, and the alignment check costs a hook on
// every access only while UNALIGN_TRP is set. YIELD and WFE, which Unicorn stops at as
// undefined, are carried out here too.
#include <algorithm>
#include <iterator>

#include "bus/cpu_model_result.hpp"
#include "core/machine.hpp"
#include "core/thumb_instructions.hpp"

namespace emu {

namespace {

int register_id(unsigned r) {
    switch (r) {
        case 13:
            return UC_ARM_REG_SP;
        case 14:
            return UC_ARM_REG_LR;
        case 15:
            return UC_ARM_REG_PC;
        default:
            return UC_ARM_REG_R0 + static_cast<int>(r & 0xFU);  // R0..R12 run on in order
    }
}

}  // namespace

void machine::find_trap_sites() {
    for (const uc_hook h : code_hooks_) {
        uc_hook_del(engine_, h);
    }
    code_hooks_.clear();
    sites_ = trap_sites::find(bus_->flash(), memory_map::flash_base);
    trap_sites_stale_ = false;
    // The code may also run from flash's alias at 0 (BOOT0 low).
    const auto with_alias = [](std::vector<std::uint32_t>& addresses) {
        const std::size_t count = addresses.size();
        for (std::size_t k = 0; k < count; ++k) {
            addresses.push_back(addresses[k] - memory_map::flash_base);
        }
    };
    with_alias(sites_.divides_hooked);
    with_alias(sites_.divides_stopped_at);
    with_alias(sites_.floating_point);
    with_alias(sites_.hints_hooked);
    with_alias(sites_.hints_stopped_at);
    with_alias(sites_.waits_hooked);
    const auto hook_each = [this](const std::vector<std::uint32_t>& addresses, auto* callback) {
        for (const std::uint32_t address : addresses) {
            uc_hook h = 0;
            check_cpu_model(uc_hook_add(engine_, &h, UC_HOOK_CODE,
                                        reinterpret_cast<void*>(callback), this, address, address),
                            "code hook");
            code_hooks_.push_back(h);
        }
    };
    hook_each(sites_.hints_hooked, &on_hint);
    hook_each(sites_.waits_hooked, &on_wait);
    // A divide's hook runs at every pass: it gets its divisor's register ready-made.
    hooked_divides_.clear();
    for (const std::uint32_t address : sites_.divides_hooked) {
        std::uint16_t halfwords[2] = {};
        read_memory(address, halfwords, sizeof halfwords);
        const std::optional<thumb::divide> d = thumb::as_divide(halfwords[0], halfwords[1]);
        hooked_divides_.push_back(std::make_unique<hooked_divide>(
            hooked_divide{this, address, register_id(d ? d->rm : 0)}));
        uc_hook h = 0;
        check_cpu_model(uc_hook_add(engine_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&on_divide),
                                    hooked_divides_.back().get(), address, address),
                        "divide hook");
        code_hooks_.push_back(h);
    }
    // Blocks translated before know nothing of the hooks, and flash may have been written since
    // (a test loads its programs).
    retranslate_code();
    apply_traps();
}

bool machine::floating_point_allowed() const {
    // CP10 and CP11 (B3.2.20): 0b01 privileged access, 0b11 full; the core runs privileged (as
    // the MPU's model assumes too). The fields must agree; anything else denies.
    const auto grants = [](std::uint32_t field) { return field == 1 || field == 3; };
    const std::uint32_t cpacr = scs_->scb.cpacr;
    return grants((cpacr >> 20) & 3U) && grants((cpacr >> 22) & 3U);
}

void machine::traps_changed() {
    // From a register write inside the CPU model's run: applied before the next block starts.
    traps_stale_ = true;
    attention_ = true;
    if (!emulating_) {
        apply_traps();
    }
}

void machine::apply_traps() {
    traps_stale_ = false;
    std::vector<std::uint64_t> exits(sites_.divides_stopped_at.begin(),
                                     sites_.divides_stopped_at.end());
    exits.insert(exits.end(), sites_.hints_stopped_at.begin(), sites_.hints_stopped_at.end());
    if (!floating_point_allowed()) {
        exits.insert(exits.end(), sites_.floating_point.begin(), sites_.floating_point.end());
    }
    const bool check_alignment = (scs_->scb.ccr & ccr_bits::unalign_trp) != 0;
    // The memory hook sees every access; a hook on every instruction tells it which made it
    // (the CPU model's PC in a memory hook may be its block's start).
    switch_access_hooks(alignment_hooks_, check_alignment, &on_access, &on_instruction,
                        "alignment hook");
    // A debugger's too: the end of a step, the breakpoints that an IT block may hold.
    if (step_target_) {
        exits.push_back(*step_target_);
    }
    for (const auto& b : breakpoints_) {
        if (b->hook == 0) {
            exits.push_back(b->address);
        }
    }
    std::sort(exits.begin(), exits.end());
    exits.erase(std::unique(exits.begin(), exits.end()), exits.end());
    if (exits == exits_) {
        return;
    }
    std::vector<std::uint64_t> changed;
    std::set_symmetric_difference(exits.begin(), exits.end(), exits_.begin(), exits_.end(),
                                  std::back_inserter(changed));
    exits_ = std::move(exits);
    check_cpu_model(uc_ctl_set_exits(engine_, exits_.data(), exits_.size()), "exits");
    // Blocks translated before end (or stop) where the old exits were.
    for (const std::uint64_t address : changed) {
        retranslate_around(address);
    }
}

void machine::switch_access_hooks(std::array<uc_hook, 2>& hooks, bool on, uc_cb_hookmem_t access,
                                  uc_cb_hookcode_t instruction, const char* what) {
    if (on == (hooks[0] != 0)) {
        return;
    }
    if (on) {
        check_cpu_model(uc_hook_add(engine_, &hooks[0], UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                                    reinterpret_cast<void*>(access), this, 1, 0),
                        what);
        check_cpu_model(uc_hook_add(engine_, &hooks[1], UC_HOOK_CODE,
                                    reinterpret_cast<void*>(instruction), this, 1, 0),
                        what);
    } else {
        for (uc_hook& h : hooks) {
            uc_hook_del(engine_, h);
            h = 0;
        }
    }
    retranslate_code();  // code translated before knows nothing of the change
}

void machine::retranslate_code() {
    // Area by area: Unicorn 2.0.1 looks at every page of the range it is given, and the
    // quarter of the address space that holds them all has a million (25 ms at each power-up).
    for (const memory_map::code_area& a : bus_->code_areas()) {
        check_cpu_model(uc_ctl_remove_cache(engine_, a.first, std::uint64_t{a.first} + a.size),
                        "retranslation");
    }
}

void machine::retranslate_around(std::uint64_t address) {
    // The blocks that hold the instruction, end just before it, or (empty: the CPU model stops
    // there) start at it: a whole flush would cost far more (Unicorn 2.0.1 clears its whole
    // code buffer).
    constexpr std::uint64_t reach = 4;
    check_cpu_model(
        uc_ctl_remove_cache(engine_, address - std::min(address, reach), address + reach),
        "retranslation");
}

void machine::on_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                        void* user) {
    machine& m = *static_cast<machine*>(user);
    m.guarded([&m, type, address, size] { m.access_starts(type, address, size); });
}

void machine::on_instruction(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    static_cast<machine*>(user)->instruction_at_ = static_cast<std::uint32_t>(address);
}

void machine::access_starts(uc_mem_type type, std::uint64_t address, int size) {
    // A halfword access needs halfword alignment, any larger one word alignment (A3.2.1).
    const auto alignment = static_cast<std::uint64_t>(std::clamp(size, 1, 4));
    if (cpu_stopped_ || address % alignment == 0) {
        return;
    }
    const auto at = static_cast<std::uint32_t>(address);
    if (type == UC_MEM_WRITE) {
        if (const std::uint8_t* bytes = bus_->ram(at, static_cast<std::uint32_t>(size))) {
            overwritten_ = saved_bytes{at, std::vector<std::uint8_t>(bytes, bytes + size)};
        }
    }
    // A register access the instruction goes on to make is refused, and its results are
    // dropped at the stop.
    pending_trap_ = trap{fault_status::unaligned, instruction_at_};
    cpu_stopped_ = true;
    uc_emu_stop(engine_);
}

bool machine::stopped_at_exit(std::uint32_t pc) const {
    return std::binary_search(exits_.begin(), exits_.end(), std::uint64_t{pc});
}

void machine::on_divide(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    const hooked_divide& site = *static_cast<const hooked_divide*>(user);
    site.core->guarded([&site] { site.core->divide_starts(site); });
}

void machine::divide_starts(const hooked_divide& site) {
    if (cpu_stopped_ || (scs_->scb.ccr & ccr_bits::div_0_trp) == 0 ||
        reg(site.divisor_register) != 0) {
        return;
    }
    // Stopped from a code hook, the CPU model has not run the divide: the fault is precise.
    pending_trap_ = trap{fault_status::divbyzero, site.address};
    cpu_stopped_ = true;
    uc_emu_stop(engine_);
}

void machine::on_hint(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    static_cast<machine*>(user)->hint_at_ = static_cast<std::uint32_t>(address);
}

bool machine::stopped_after_hint(std::uint32_t pc) const {
    if (!hint_at_) {
        return false;
    }
    std::uint16_t halfwords[2] = {};
    read_memory(*hint_at_, halfwords, sizeof halfwords);
    return thumb::is_yield_or_wfe(halfwords[0], halfwords[1]) &&
           pc == *hint_at_ + thumb::length(halfwords[0]);
}

void machine::carry_out_stopped_instruction(std::uint32_t pc) {
    // The CPU model stopped before translating a block here: the block hook has not seen it.
    block_starts(pc, 0);
    if (cpu_stopped_) {
        return;  // something else comes first; the next slice stops here again
    }
    std::uint16_t halfwords[2] = {};
    read_memory(pc, halfwords, sizeof halfwords);
    const std::uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    const std::uint8_t it = thumb::it_state(xpsr);
    const bool runs = thumb::condition_passed(it, xpsr);
    // Carried out here, unseen by the CPU model's hooks; a floating-point instruction now granted
    // is left to the CPU model, whose hook sees it.
    const bool left_to_model =
        thumb::is_floating_point(halfwords[0], halfwords[1]) && floating_point_allowed();
    if (observer_ != nullptr && runs && !left_to_model) {
        observer_->instruction_starts(pc, current_exception_);
    }
    if (thumb::is_floating_point(halfwords[0], halfwords[1])) {
        if (floating_point_allowed()) {
            traps_stale_ = true;  // granted since the exits were set: the CPU model runs it
            return;
        }
        if (runs) {
            raise_fault(exception::usage_fault, fault_status::nocp, std::nullopt, pc);
            return;
        }
    } else if (const std::optional<thumb::divide> d = thumb::as_divide(halfwords[0], halfwords[1]);
               d && runs) {
        const std::uint32_t divisor = reg(register_id(d->rm));
        if (divisor == 0 && (scs_->scb.ccr & ccr_bits::div_0_trp) != 0) {
            raise_fault(exception::usage_fault, fault_status::divbyzero, std::nullopt, pc);
            return;
        }
        set_reg(register_id(d->rd), thumb::quotient(*d, reg(register_id(d->rn)), divisor));
    }
    // Done (a hint, a divide), or skipped, its condition failing: one cycle, and on to the
    // next instruction.
    count_executed(1);
    set_reg(UC_ARM_REG_XPSR, thumb::with_it_state(xpsr, thumb::it_advance(it)));
    set_reg(UC_ARM_REG_PC, (pc + thumb::length(halfwords[0])) | 1U);
}

}  // namespace emu
