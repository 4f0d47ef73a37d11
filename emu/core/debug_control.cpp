// A debugger's hold on the core: breakpoints, watchpoints and single steps, as the FPB, the DWT
// and halting debug stepping give them on the chip (ARMv7-M C1.5, C1.8, C1.11). A debugger's own
// (gdb's) have no limit on number and size; the FPB's and the DWT's comparators program the same
// sites. Each hit is a debug event: with halting debug the core enters Debug state (core_debug),
// without it a breakpoint takes the DebugMonitor or HardFault and a watchpoint the DebugMonitor or
// nothing (C1.4). None of it writes the image's memory. How the CPU model is stopped:
// - at a breakpoint, by a code hook on its address, before the instruction (a few nanoseconds a
//   pass); where an IT block may hold the instruction, by an exit, since the model runs an IT
//   block whole once it has begun it;
// - after a watched access, by a hook on every access that notes it and a hook on every
//   instruction that stops the model before the next one, so that the instruction making the
//   access completes (a POP or an STM too). Both are there only while a watchpoint is set; their
//   coming and going retranslates all code (80..190 ms), and they slow the run while they are;
// - after a step's instruction, by an exit at the next instruction in line, and by the block hook
//   before any other block (a branch's target, an exception's handler).
#include <algorithm>

#include "bus/cpu_model_result.hpp"
#include "core/machine.hpp"
#include "core/thumb_instructions.hpp"

namespace emu {

void machine::insert_breakpoint(std::uint32_t address) {
    debug_->enable();
    add_breakpoint(address, by_debugger);
}

void machine::remove_breakpoint(std::uint32_t address) {
    drop_breakpoint(address, by_debugger);
}

void machine::set_unit_breakpoints(const std::vector<std::uint32_t>& addresses) {
    std::vector<std::uint32_t> gone;
    for (const auto& b : breakpoints_) {
        if ((b->owners & by_fpb) != 0 &&
            std::find(addresses.begin(), addresses.end(), b->address) == addresses.end()) {
            gone.push_back(b->address);
        }
    }
    for (const std::uint32_t address : gone) {
        drop_breakpoint(address, by_fpb);
    }
    for (const std::uint32_t address : addresses) {
        add_breakpoint(address, by_fpb);
    }
}

void machine::add_breakpoint(std::uint32_t address, std::uint8_t owner) {
    address &= ~1U;
    const auto found = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                    [address](const auto& b) { return b->address == address; });
    if (found != breakpoints_.end()) {
        (*found)->owners |= owner;
        return;
    }
    const bool after_it = thumb::may_be_in_it_block(address, [this](std::uint32_t at) {
        std::uint16_t halfword = 0;
        read_memory(at, &halfword, sizeof halfword);
        return halfword;
    });
    auto site = std::make_unique<breakpoint_site>(breakpoint_site{this, address, 0, owner});
    if (!after_it) {
        check_cpu_model(
            uc_hook_add(engine_, &site->hook, UC_HOOK_CODE, reinterpret_cast<void*>(&on_breakpoint),
                        site.get(), address, address),
            "breakpoint");
    }
    breakpoints_.push_back(std::move(site));
    if (after_it) {
        traps_changed();
    } else {
        retranslate_around(address);  // blocks translated before know nothing of the hook
    }
}

void machine::drop_breakpoint(std::uint32_t address, std::uint8_t owner) {
    address &= ~1U;
    const auto found = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                                    [address](const auto& b) { return b->address == address; });
    if (found == breakpoints_.end() || ((*found)->owners & owner) == 0) {
        return;
    }
    (*found)->owners &= static_cast<std::uint8_t>(~owner);
    if ((*found)->owners != 0) {
        return;
    }
    const bool was_exit = (*found)->hook == 0;
    if (!was_exit) {
        uc_hook_del(engine_, (*found)->hook);
    }
    breakpoints_.erase(found);
    if (was_exit) {
        traps_changed();
    } else {
        retranslate_around(address);
    }
}

void machine::insert_watchpoint(std::uint32_t address, std::uint32_t length, watch_kind kind) {
    debug_->enable();
    watchpoints_.push_back({address, std::max(length, 1U), kind, -1});
}

void machine::set_comparator_watchpoint(int comparator, std::uint32_t address, std::uint32_t length,
                                        watch_kind kind) {
    std::erase_if(watchpoints_,
                  [comparator](const watchpoint& w) { return w.comparator == comparator; });
    if (length != 0) {
        watchpoints_.push_back({address, length, kind, comparator});
    }
}

void machine::remove_watchpoint(std::uint32_t address, std::uint32_t length, watch_kind kind) {
    length = std::max(length, 1U);
    const auto found =
        std::find_if(watchpoints_.begin(), watchpoints_.end(), [=](const watchpoint& w) {
            return w.comparator < 0 && w.address == address && w.length == length && w.kind == kind;
        });
    if (found != watchpoints_.end()) {
        watchpoints_.erase(found);
    }
}

void machine::begin_debug_run() {
    debug_stop_.reset();
    pending_watch_.reset();
    // A debugger takes its watchpoints out at each stop and puts them back before it resumes:
    // the hooks follow only here, so that the retranslation comes once, not twice a stop.
    switch_access_hooks(watch_hooks_, !watchpoints_.empty(), &on_watched_access,
                        &on_watching_instruction, "watchpoint");
}

void machine::end_debug_slice() {
    // The access happened: it is the stop, even where the model went on to a breakpoint.
    if (pending_watch_) {
        const debug_stop hit = *pending_watch_;
        pending_watch_.reset();
        watchpoint_event(hit);
    }
}

bool machine::monitor_takes_debug_events() const {
    return (scs_->demcr & demcr_bits::mon_en) != 0 &&
           exceptions_.group_priority(exception::debug_monitor) <
               exceptions_.execution_priority(current_masks());
}

void machine::breakpoint_event(std::uint32_t address) {
    if (debug_->enabled()) {
        debug_->enter_debug_state(dfsr_bits::bkpt);
        debug_stop_ = debug_stop{.address = address};
        return;
    }
    // Without halting debug (C1.4): the DebugMonitor if it may take it, else HardFault.
    debug_->note_debug_event(dfsr_bits::bkpt);
    if (monitor_takes_debug_events()) {
        enter_exception(exception::debug_monitor, address);
        return;
    }
    scs_->scb.hfsr |= fault_status::debugevt;
    raise_fault(exception::hard_fault, 0, std::nullopt, address);
}

void machine::watchpoint_event(const debug_stop& hit) {
    if (hit.comparator >= 0 && comparator_matched_) {
        comparator_matched_(hit.comparator);
    }
    if (debug_->enabled()) {
        debug_->enter_debug_state(dfsr_bits::dwttrap);
        debug_stop_ = hit;
        return;
    }
    // Without halting debug a watchpoint pends the DebugMonitor, or is ignored (C1.4).
    debug_->note_debug_event(dfsr_bits::dwttrap);
    if (monitor_takes_debug_events()) {
        exceptions_.set_pending(exception::debug_monitor);
        attention_ = true;
    }
}

void machine::on_breakpoint(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    const breakpoint_site& site = *static_cast<const breakpoint_site*>(user);
    machine& m = *site.core;
    if (m.cpu_stopped_) {
        return;
    }
    m.breakpoint_hit_ = site.address;
    m.halt_in_block();
}

void machine::on_watched_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                                std::int64_t, void* user) {
    machine& m = *static_cast<machine*>(user);
    m.guarded([&m, type, address, size] { m.watched_access(type, address, size); });
}

void machine::watched_access(uc_mem_type type, std::uint64_t address, int size) {
    if (cpu_stopped_ || pending_watch_) {
        return;
    }
    const bool write = type == UC_MEM_WRITE;
    const std::uint64_t end = address + static_cast<std::uint64_t>(std::max(size, 1));
    for (const watchpoint& w : watchpoints_) {
        const bool kind_matches =
            w.kind == watch_kind::access || (w.kind == watch_kind::write) == write;
        if (kind_matches && address < std::uint64_t{w.address} + w.length && w.address < end) {
            pending_watch_ =
                debug_stop{true, w.kind,
                           static_cast<std::uint32_t>(std::max(address, std::uint64_t{w.address})),
                           w.comparator};
            attention_ = true;
            return;
        }
    }
}

void machine::on_watching_instruction(uc_engine*, std::uint64_t, std::uint32_t, void* user) {
    machine& m = *static_cast<machine*>(user);
    if (!m.cpu_stopped_ && m.pending_watch_) {
        m.halt_in_block();
    }
}

void machine::halt_in_block() {
    halted_in_block_ = true;
    cpu_stopped_ = true;
    uc_emu_stop(engine_);
}

bool machine::is_breakpoint_exit(std::uint32_t address) const {
    return std::any_of(breakpoints_.begin(), breakpoints_.end(),
                       [address](const auto& b) { return b->hook == 0 && b->address == address; });
}

void machine::uncount_from(std::uint32_t address) {
    const std::uint64_t end = block_address_ + block_size_;
    if (address < block_address_ || address >= end) {
        return;
    }
    count_executed(count_instructions(address, static_cast<std::uint32_t>(end - address)),
                   counting::taken_back);
    block_size_ = static_cast<std::uint32_t>(address - block_address_);
}

void machine::step(instant end) {
    debug_->halt();
    debug_->step();
    run_until(end);
}

void machine::step_once() {
    if (state_ == core_state::locked_up) {
        // Nothing runs; a cycle passes, so that what is due comes (a watchdog's reset).
        now_ = std::min(now_ + cycle_, end_);
        events_.run_due(now_);
        if (!pending_reset_) {
            debug_->step_done();
        }
        return;
    }
    if (state_ == core_state::sleeping) {
        sleep_until_event();  // the loop comes back for the step once the core wakes
        return;
    }
    events_.run_due(now_);
    if (pending_reset_ || stop_requested_) {
        return;  // the reset ends the step at the reset vector
    }
    if (exception_to_take()) {
        take_pending_exception();
        debug_->step_done();
        return;
    }
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    std::uint16_t first = 0;
    read_memory(pc, &first, sizeof first);
    step_target_ = pc + thumb::length(first);
    step_started_ = false;
    apply_traps();
    run_slice();
    step_target_.reset();
    apply_traps();
    end_debug_slice();
    debug_->step_done();
}

void machine::pass_time_halted() {
    // Only where time passes halted does what stops in Debug state stop: a debugger that looks
    // without letting time pass (gdb's server between slices) changes no timer's events.
    set_time_halted(true);
    now_ = std::max(now_, std::min(events_.next_time(), end_));
    events_.run_due(now_);
}

void machine::set_time_halted(bool halted) {
    if (halted == time_halted_ && !halted) {
        return;
    }
    time_halted_ = halted;
    systick_->set_halted(halted);
    for (const auto& hook : halted_time_hooks_) {
        hook(halted);
    }
}

int machine::exception_to_enter() const {
    return exception_to_enter(current_masks());
}

int machine::exception_to_enter(const masks& m) const {
    const int number = exceptions_.to_take(m);
    // C_MASKINTS holds off PendSV, SysTick and the interrupts; NMI and the faults are taken.
    return number >= exception::pendsv && debug_->masks_interrupts() ? 0 : number;
}

void machine::debug_state_changed() {
    attention_ = true;
}

void machine::reset_now(reset_cause cause) {
    reset_core(cause);
}

void machine::registers_changed() {
    // Registers are written in Debug state, whose entry ends a lockup (B1.5.15): the core resumes
    // from the PC written (a blank chip's, after a debugger's load).
    if (state_ == core_state::locked_up && (reg(UC_ARM_REG_PC) & ~1U) != lockup_address) {
        state_ = core_state::running;
    }
    update_protection();
    attention_ = true;
}

}  // namespace emu
