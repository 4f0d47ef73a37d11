#include "core/machine.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <stdexcept>
#include <utility>

#include "bus/cpu_model_result.hpp"
#include "core/register_batch.hpp"
#include "core/thumb_instructions.hpp"

namespace emu {

namespace {

constexpr std::uint32_t control_spsel = 1U << 1;
constexpr std::uint32_t control_fpca = 1U << 2;
constexpr std::uint32_t xpsr_realigned = 1U << 9;  // the frame was moved down by a word
constexpr std::uint32_t xpsr_thumb = 1U << 24;

// EXC_RETURN (B1.5.8): bit 2 returns to PSP, bit 3 to thread mode, bit 4 clear with an
// extended (floating-point) frame.
constexpr std::uint32_t exc_return_psp = 1U << 2;
constexpr std::uint32_t exc_return_thread = 1U << 3;
constexpr std::uint32_t exc_return_basic_frame = 1U << 4;

constexpr std::uint32_t basic_frame_words = 8;
constexpr std::uint32_t extended_frame_words = 26;  // + S0..S15, FPSCR and a reserved word

// QEMU's exception numbers, as Unicorn hands them to the interrupt hook.
constexpr std::uint32_t excp_udef = 1;
constexpr std::uint32_t excp_swi = 2;
constexpr std::uint32_t excp_prefetch_abort = 3;
constexpr std::uint32_t excp_data_abort = 4;
constexpr std::uint32_t excp_bkpt = 7;
constexpr std::uint32_t excp_exception_exit = 8;
constexpr std::uint32_t excp_semihost = 16;
constexpr std::uint32_t excp_nocp = 17;
constexpr std::uint32_t excp_invstate = 18;
constexpr std::uint32_t excp_unaligned = 22;
constexpr std::uint32_t excp_divbyzero = 23;

// The default memory map's execute-never regions (B3.1, Table B3-1): peripherals, devices and
// the system space. A fetch there is a MemManage fault even with the MPU off.
bool never_executable(std::uint32_t address) {
    return (address >= 0x4000'0000U && address < 0x6000'0000U) || address >= 0xA000'0000U;
}

constexpr std::array<int, 5> frame_registers{UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                             UC_ARM_REG_R3, UC_ARM_REG_R12};
// The extended frame's words after the basic frame: S0..S15 and FPSCR.
constexpr std::array<int, 17> fp_frame_registers{
    UC_ARM_REG_S0,  UC_ARM_REG_S1,  UC_ARM_REG_S2,  UC_ARM_REG_S3,  UC_ARM_REG_S4,   UC_ARM_REG_S5,
    UC_ARM_REG_S6,  UC_ARM_REG_S7,  UC_ARM_REG_S8,  UC_ARM_REG_S9,  UC_ARM_REG_S10,  UC_ARM_REG_S11,
    UC_ARM_REG_S12, UC_ARM_REG_S13, UC_ARM_REG_S14, UC_ARM_REG_S15, UC_ARM_REG_FPSCR};

// CONTROL (whose nPRIV says how the masks read) and the masks.
constexpr std::array<int, 4> control_and_masks{UC_ARM_REG_CONTROL, UC_ARM_REG_PRIMASK,
                                               UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI};
// What a run's end reads: where the CPU model stopped, CONTROL and the masks.
constexpr std::array<int, 5> after_run_registers{UC_ARM_REG_PC, UC_ARM_REG_CONTROL,
                                                 UC_ARM_REG_PRIMASK, UC_ARM_REG_FAULTMASK,
                                                 UC_ARM_REG_BASEPRI};
// What an exception entry reads: CONTROL, both stack pointers, the basic frame's registers.
constexpr std::array<int, 10> entry_registers{
    UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP, UC_ARM_REG_R0, UC_ARM_REG_R1,
    UC_ARM_REG_R2,      UC_ARM_REG_R3,  UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
// What an exception return reads: both stack pointers, CONTROL and the masks.
constexpr std::array<int, 6> return_registers{UC_ARM_REG_MSP,       UC_ARM_REG_PSP,
                                              UC_ARM_REG_CONTROL,   UC_ARM_REG_PRIMASK,
                                              UC_ARM_REG_FAULTMASK, UC_ARM_REG_BASEPRI};
masks masks_of(std::uint32_t primask, std::uint32_t faultmask, std::uint32_t basepri) {
    return {(primask & 1U) != 0, (faultmask & 1U) != 0, static_cast<std::uint8_t>(basepri)};
}

bool is_flash(std::uint64_t address) {
    return address >= memory_map::flash_base &&
           address - memory_map::flash_base < memory_map::flash_size;
}

}  // namespace

machine::machine() {
    check_cpu_model(
        uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &engine_),
        "CPU model");
    check_cpu_model(uc_ctl_set_cpu_model(engine_, UC_CPU_ARM_CORTEX_M4), "Cortex-M4");
    // With exits on, uc_emu_start ignores its end address and does not invalidate the
    // translation there at every start; the block hook ends each slice instead.
    check_cpu_model(uc_ctl_exits_enable(engine_), "exits");
    bus_ = std::make_unique<memory_map>(engine_, *this);
    systick_ = std::make_unique<systick>(
        events_, exceptions_, [this] { return now_; }, [this] { return cycle_; });
    scs_ = std::make_unique<system_control_space>(
        exceptions_, *systick_, [this] { return current_exception_; },
        [this] { request_reset(reset_cause::software); }, [this] { update_protection(); },
        [this] { traps_changed(); });
    mpu_ = std::make_unique<memory_protection>(*bus_);
    debug_ = std::make_unique<core_debug>(*this);
    scs_->debug_registers = debug_.get();
    scs_->vector_reset = [this] { request_local_reset(); };
    fpb_ = std::make_unique<fpb>(
        [this](const std::vector<std::uint32_t>& addresses) { set_unit_breakpoints(addresses); });
    bus_->add_block("SCS", system_control_space::base, system_control_space::block_size, *scs_, {},
                    true);
    bus_->add_block("FPB", fpb::base, fpb::block_size, *fpb_, {}, true);
    watched_.resize(memory_map::flash_size / 2);

    uc_hook hook = 0;
    check_cpu_model(
        uc_hook_add(engine_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this, 1, 0),
        "block hook");
    check_cpu_model(uc_hook_add(engine_, &hook, UC_HOOK_INTR,
                                reinterpret_cast<void*>(&on_interrupt), this, 1, 0),
                    "interrupt hook");
    check_cpu_model(uc_hook_add(engine_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                                reinterpret_cast<void*>(&on_unmapped), this, 1, 0),
                    "bus fault hook");
}

machine::~machine() {
    bus_.reset();
    uc_close(engine_);
}

std::uint32_t machine::reg(int id) const {
    std::uint32_t value = 0;
    uc_reg_read(engine_, id, &value);
    return value;
}

bool machine::read_memory(std::uint32_t address, void* out, std::size_t length) const {
    return uc_mem_read(engine_, address, out, length) == UC_ERR_OK;
}

void machine::set_reg(int id, std::uint32_t value) {
    uc_reg_write(engine_, id, &value);
}

namespace {

constexpr std::uint32_t control_npriv = 1U << 0;
// An exception number that puts the CPU model in handler mode, where all is privileged, for the
// moment of an access.
constexpr std::uint32_t as_handler = exception::pendsv;

}  // namespace

std::uint32_t machine::special_reg(int id) const {
    if (id == UC_ARM_REG_CONTROL || reg(UC_ARM_REG_IPSR) != 0 ||
        (reg(UC_ARM_REG_CONTROL) & control_npriv) == 0) {
        return reg(id);
    }
    std::uint32_t mode = as_handler;
    uc_reg_write(engine_, UC_ARM_REG_IPSR, &mode);
    const std::uint32_t value = reg(id);
    mode = 0;
    uc_reg_write(engine_, UC_ARM_REG_IPSR, &mode);
    return value;
}

void machine::set_special_reg(int id, std::uint32_t value) {
    const std::uint32_t ipsr = reg(UC_ARM_REG_IPSR);
    const std::uint32_t npriv = reg(UC_ARM_REG_CONTROL) & control_npriv;
    const auto in_handler_mode = [this, ipsr](auto write) {
        set_reg(UC_ARM_REG_IPSR, as_handler);
        write();
        set_reg(UC_ARM_REG_IPSR, ipsr);
    };
    if (npriv != 0) {
        // Privileged first; in handler mode the CPU model leaves SPSEL as it is.
        in_handler_mode(
            [this] { set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) & ~control_npriv); });
    }
    if (id != UC_ARM_REG_CONTROL) {
        set_reg(id, value);
        if (npriv != 0) {
            in_handler_mode(
                [this] { set_reg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) | control_npriv); });
        }
        return;
    }
    // SPSEL (and the stack it selects) in thread mode, then nPRIV, which would forbid the rest.
    set_reg(UC_ARM_REG_CONTROL, value & ~control_npriv);
    if ((value & control_npriv) != 0) {
        in_handler_mode([this, value] { set_reg(UC_ARM_REG_CONTROL, value); });
    }
}

void machine::count_cycles_before_clock_change() {
    cycles_before_ = core_cycles();
    cycles_since_ = now_;
}

void machine::set_core_clock_hz(std::uint64_t hz) {
    systick_->before_clock_change();
    count_cycles_before_clock_change();
    cycle_ = period_of_hz(hz);
    systick_->after_clock_change();
}

void machine::add_probe(std::uint32_t address, std::function<void()> f, bool once) {
    address &= ~1U;
    if (!is_flash(address)) {
        throw std::runtime_error("only code in flash can be watched");
    }
    watched_[(address - memory_map::flash_base) / 2] = 1;
    probes_.push_back({address, std::move(f), once});
}

void machine::watch_address(std::uint32_t address, std::function<void()> f) {
    add_probe(address, std::move(f), false);
}

void machine::watch_address_once(std::uint32_t address, std::function<void()> f) {
    add_probe(address, std::move(f), true);
}

void machine::run_probes(std::uint32_t address) {
    // A probe may add probes: indices stay valid as the list grows at its end. Those added now
    // wait for the next time the address is reached.
    const std::size_t count = probes_.size();
    std::size_t k = 0;
    for (std::size_t seen = 0; seen < count; ++seen) {
        if (probes_[k].address != address) {
            ++k;
        } else if (probes_[k].once) {
            const std::function<void()> run = std::move(probes_[k].run);
            probes_.erase(probes_.begin() + static_cast<std::ptrdiff_t>(k));
            run();
        } else {
            probes_[k].run();
            ++k;
        }
    }
    const bool still_watched = std::any_of(
        probes_.begin(), probes_.end(), [address](const probe& p) { return p.address == address; });
    watched_[(address - memory_map::flash_base) / 2] = still_watched ? 1 : 0;
}

// --- time and the run loop -------------------------------------------------------------------

masks machine::current_masks() const {
    const auto [control, primask, faultmask, basepri] = read_registers(engine_, control_and_masks);
    return masks_as_read(control, primask, faultmask, basepri);
}

masks machine::masks_as_read(std::uint32_t control, std::uint32_t primask, std::uint32_t faultmask,
                             std::uint32_t basepri) const {
    // Read with one call in the common case; an unprivileged thread reads them as zero, and its
    // masks take a detour.
    if (current_exception_ == 0 && (control & control_npriv) != 0) {
        return masks_of(special_reg(UC_ARM_REG_PRIMASK), special_reg(UC_ARM_REG_FAULTMASK),
                        special_reg(UC_ARM_REG_BASEPRI));
    }
    return masks_of(primask, faultmask, basepri);
}

bool machine::wants_attention() const {
    // A pending exception needs a look at each block only while the masks alone hold it off:
    // one the active exceptions hold off waits for an exception return, which looks again.
    return pending_reset_.has_value() || local_reset_pending_ || stop_requested_ ||
           debug_->halted() || exceptions_.to_take(masks{}) != 0;
}

bool machine::exception_to_take() {
    return exception_to_enter() != 0;
}

void machine::begin_run(instant end) {
    if (blocks_.empty()) {
        // Made on the first run, not with the machine: tests of the models run no code.
        blocks_.resize(memory_map::flash_size / 2);
    }
    end_ = end;
    stop_requested_ = false;
    if (trap_sites_stale_) {
        // A debugger programmed flash while the core stood (a load, then continue).
        find_trap_sites();
    }
    begin_debug_run();
}

void machine::run_until(instant end) {
    begin_run(end);
    const std::uint64_t entries = debug_->entries();
    while (now_ < end_ && !stop_requested_ && !debug_stop_) {
        if (pending_reset_) {
            reset_core(*pending_reset_);
            continue;
        }
        if (local_reset_pending_) {
            reset_processor();
            continue;
        }
        if (debug_->halted()) {
            if (debug_->entries() != entries) {
                break;  // the core entered Debug state in this run: its caller looks why
            }
            pass_time_halted();
            continue;
        }
        set_time_halted(false);
        if (debug_->stepping()) {
            step_once();
            continue;
        }
        if (state_ != core_state::running) {
            sleep_until_event();
            continue;
        }
        events_.run_due(now_);
        if (pending_reset_ || stop_requested_) {
            continue;
        }
        take_pending_exception();
        if (state_ == core_state::running) {
            run_slice();
            end_debug_slice();
        }
    }
}

void machine::stop() {
    stop_requested_ = true;
    attention_ = true;
}

void machine::sleep_until(instant t) {
    for (;;) {
        if (pending_reset_) {
            reset_core(*pending_reset_);
        }
        const instant next = events_.next_time();
        if (next > t) {
            break;
        }
        now_ = std::max(now_, next);
        events_.run_due(now_);
    }
    now_ = std::max(now_, t);
}

void machine::sleep_until_event() {
    const instant next = std::min(events_.next_time(), end_);
    if (next == never) {
        now_ = end_;
        return;
    }
    now_ = std::max(now_, next);
    events_.run_due(now_);
    if (state_ == core_state::sleeping && exceptions_.wakes_from_sleep(current_masks())) {
        state_ = core_state::running;
    }
}

void machine::run_slice() {
    if (traps_stale_) {
        apply_traps();
    }
    cpu_stopped_ = false;
    attention_ = wants_attention();
    unanswered_address_.reset();
    unmapped_address_.reset();
    overwritten_.reset();
    stopped_before_.reset();
    halted_in_block_ = false;
    hint_at_.reset();
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    emulating_ = true;
    const uc_err error = uc_emu_start(engine_, pc | 1U, 0xFFFF'FFFF, 0, 0);
    emulating_ = false;
    restore_programmed();
    drop_stale_flash();
    // Taken out at once: a hook's refusal of register accesses ends with the run, so that a
    // debugger's accesses after the stop reach their blocks.
    const std::optional<trap> trapped = std::exchange(pending_trap_, std::nullopt);
    if (state_ == core_state::locked_up) {
        set_reg(UC_ARM_REG_PC, lockup_address);
        return;
    }
    if (stopped_before_) {
        // The CPU model does not always leave the PC at a block it was stopped before (with a
        // code hook anywhere it may hold the start of the chain of blocks it ran).
        set_reg(UC_ARM_REG_PC, *stopped_before_ | 1U);
    }
    if (halted_in_block_) {
        // A code hook stopped the CPU model where the PC stands; the rest of the block has not
        // run.
        uncount_from(reg(UC_ARM_REG_PC));
        if (observer_ != nullptr) {
            observer_->instruction_taken_back(reg(UC_ARM_REG_PC), current_exception_);
        }
    }
    if (const std::optional<std::uint32_t> hit = std::exchange(breakpoint_hit_, std::nullopt)) {
        breakpoint_event(*hit);
        return;
    }
    if (trapped) {
        // Before any error of the access itself: the trap comes first.
        if (overwritten_) {
            std::copy(overwritten_->bytes.begin(), overwritten_->bytes.end(),
                      bus_->ram(overwritten_->address,
                                static_cast<std::uint32_t>(overwritten_->bytes.size())));
            overwritten_.reset();
        }
        raise_fault(exception::usage_fault, trapped->status, std::nullopt, trapped->pc);
        return;
    }
    if (error != UC_ERR_OK) {
        handle_cpu_error(error);
        return;
    }
    if (unanswered_address_) {
        // A register access that nothing answered: the bus fault reaches the core after the
        // block (imprecise).
        raise_fault(exception::bus_fault, fault_status::impreciserr, std::nullopt,
                    reg(UC_ARM_REG_PC));
        return;
    }
    if (cpu_stopped_) {
        return;
    }
    // Unicorn returns by itself only at an exit and after a WFI.
    const auto [after, control, primask, faultmask, basepri] =
        read_registers(engine_, after_run_registers);
    const masks m = masks_as_read(control, primask, faultmask, basepri);
    if (step_target_ && after == *step_target_) {
        // A step's one instruction ran: a WFI sleeps.
        std::uint16_t ran[2] = {};
        read_memory(pc, ran, sizeof ran);
        if (thumb::is_wfi(ran[0], ran[1]) && !exceptions_.wakes_from_sleep(m)) {
            state_ = core_state::sleeping;
        }
        return;
    }
    if (stopped_at_exit(after) && !is_breakpoint_exit(after)) {
        carry_out_stopped_instruction(after);
        return;
    }
    std::uint16_t before[2] = {};  // the halfwords at after - 4 and after - 2
    read_memory(after - 4, before, sizeof before);
    const bool after_wfi = thumb::is_wfi(before[1], 0) || thumb::is_wfi(before[0], before[1]);
    if (after_wfi && !exceptions_.wakes_from_sleep(m)) {
        state_ = core_state::sleeping;
    }
    if (state_ == core_state::running && is_breakpoint_exit(after)) {
        breakpoint_event(after);
    }
}

void machine::on_wait(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    machine& m = *static_cast<machine*>(user);
    m.guarded([&m, address, size] { m.wait_starts(static_cast<std::uint32_t>(address), size); });
}

void machine::wait_starts(std::uint32_t address, std::uint32_t size) {
    const std::uint32_t after = address + size;
    if (cpu_stopped_ || step_target_ || !watchpoints_.empty() || debug_->enabled() ||
        stopped_at_exit(after)) {
        return;  // the CPU model runs it and stops after it; the run loop sleeps
    }
    const auto run_goes_on = [this] {
        return now_ < end_ && !stop_requested_ && !pending_reset_ && !local_reset_pending_ &&
               !debug_stop_ && !debug_->halted();
    };
    if (!exceptions_.wakes_from_sleep(current_masks())) {
        state_ = core_state::sleeping;
        while (state_ == core_state::sleeping && run_goes_on()) {
            sleep_until_event();
        }
    }
    if (state_ == core_state::locked_up) {
        return;  // an event locked the core up: the model has been stopped
    }
    attention_ = true;  // an exception the wake-up let in is taken at the next block
    if (state_ == core_state::running && run_goes_on()) {
        set_reg(UC_ARM_REG_PC, after | 1U);
        return;
    }
    cpu_stopped_ = true;
    stopped_before_ = after;
    uc_emu_stop(engine_);
}

std::uint32_t machine::count_instructions(std::uint64_t address, std::uint32_t size) {
    const auto count = [size](auto halfword_at) {
        std::uint32_t n = 0;
        for (std::uint32_t offset = 0; offset < size; ++n) {
            offset += thumb::length(halfword_at(offset));
        }
        return n;
    };
    if (is_flash(address)) {
        block_entry& entry = blocks_[(address - memory_map::flash_base) / 2];
        if (entry.size != size) {
            const std::uint8_t* code = bus_->flash().data() + (address - memory_map::flash_base);
            entry.instructions = static_cast<std::uint16_t>(count([code](std::uint32_t at) {
                return static_cast<std::uint16_t>(code[at] | code[at + 1] << 8);
            }));
            entry.size = static_cast<std::uint16_t>(size);
        }
        return entry.instructions;
    }
    return count([this, address](std::uint32_t at) {
        std::uint16_t halfword = 0;
        uc_mem_read(engine_, address + at, &halfword, sizeof halfword);
        return halfword;
    });
}

void machine::on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    machine& m = *static_cast<machine*>(user);
    m.guarded([&m, address, size] { m.block_starts(address, size); });
}

void machine::block_starts(std::uint64_t address, std::uint32_t size) {
    if (cpu_stopped_) {
        return;
    }
    if (pending_watch_ || (step_target_ && step_started_)) {
        // A watched access or a step's instruction is done: the core stops before this block.
        cpu_stopped_ = true;
        stopped_before_ = static_cast<std::uint32_t>(address);
        uc_emu_stop(engine_);
        return;
    }
    if (now_ < stalled_until_) {
        const std::uint64_t in_flash =
            is_flash(address) ? address - memory_map::flash_base : address;
        if (in_flash >= stalled_first_ && in_flash < stalled_end_) {
            // The bank is busy: the fetch waits for the flash interface.
            awake_time_ += stalled_until_ - now_;
            now_ = stalled_until_;
        }
    }
    if (now_ >= events_.next_time() || now_ >= end_ || attention_) {
        restore_programmed();
        events_.run_due(now_);
        if (cpu_stopped_) {
            return;  // an event locked the core up
        }
        const bool stop_here = pending_reset_ || local_reset_pending_ || stop_requested_ ||
                               traps_stale_ || stale_flash_ || now_ >= end_ || debug_->halted();
        const masks m = stop_here ? masks{} : current_masks();
        const int number = stop_here ? 0 : exception_to_enter(m);
        if (number != 0 && emulating_ && !step_target_ && !debug_->enabled()) {
            // Taken before the block runs (it is not counted), in this same run of the CPU
            // model: it goes on at the handler, as at a return that chains to the next one. A
            // step, or a debugger's hold on the core (a vector catch halts at the handler),
            // stops before the handler instead.
            hint_at_.reset();
            enter_exception(number, static_cast<std::uint32_t>(address), m);
            attention_ = wants_attention();
            return;
        }
        if (stop_here || number != 0) {
            // Stopped before the block runs: it is not counted.
            cpu_stopped_ = true;
            stopped_before_ = static_cast<std::uint32_t>(address);
            uc_emu_stop(engine_);
            return;
        }
        attention_ = wants_attention();
    }
    // The first instruction after reset is fetched: from here on a fault is taken as such.
    at_reset_vector_ = false;
    // Probes see the instant the block begins.
    if (is_flash(address) && watched_[(address - memory_map::flash_base) / 2] != 0) {
        run_probes(static_cast<std::uint32_t>(address));
    }
    if (next_flash_fetch_ && (is_flash(address) || address < memory_map::flash_size)) {
        std::exchange(next_flash_fetch_, {})();
    }
    step_started_ = true;
    block_address_ = address;
    block_size_ = size;
    count_executed(count_instructions(address, size));
}

void machine::count_executed(std::uint32_t n, counting how) {
    const auto add = [how](std::uint64_t& figure, std::uint64_t amount) {
        figure = how == counting::executed ? figure + amount : figure - amount;
    };
    const duration time = n * cycle_;
    add(now_, time);
    add(awake_time_, time);
    add(instructions_, n);
    if (current_exception_ == 0) {
        add(thread_instructions_, n);
    }
}

bool machine::before_register_access() {
    if (pending_trap_) {
        return false;  // the instruction faulted in a hook before its access reached the block
    }
    events_.run_due(now_);
    return true;
}

void machine::after_register_access() {
    // The access may have pended an interrupt or asked for a reset: look at the next block.
    attention_ = attention_ || wants_attention();
}

void machine::unanswered_access(std::uint32_t address, bool) {
    if (!unanswered_address_) {
        unanswered_address_ = address;
    }
    cpu_stopped_ = true;
    uc_emu_stop(engine_);
}

bool machine::on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                          std::int64_t value, void* user) {
    machine& m = *static_cast<machine*>(user);
    if (type == UC_MEM_WRITE_PROT) {
        bool programmed = false;
        m.guarded([&] {
            programmed = m.program_from_core(static_cast<std::uint32_t>(address), size, value);
        });
        if (programmed) {
            return true;  // the CPU model goes on and stores value: restore_programmed mends it
        }
    }
    m.unmapped_address_ = static_cast<std::uint32_t>(address);
    m.unmapped_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    return false;  // the access does not happen; uc_emu_start returns the error
}

// --- flash programming ------------------------------------------------------------------------

bool machine::program_from_core(std::uint32_t address, int size, std::int64_t value) {
    const auto length = static_cast<std::uint32_t>(size);
    flash_programming* programming = bus_->programming();
    // An unaligned store the CPU model carries out byte by byte, each byte calling here again
    // within the one store, which would mend flash under the block it runs: taken as a bus fault
    // (an emulation limit; the chip's flash interface would flag it).
    const bool aligned = address % length == 0;
    if (programming == nullptr || (size != 1 && size != 2 && size != 4) || !aligned ||
        !bus_->programmable(address, length) || mpu_->blocks(address, UC_PROT_WRITE)) {
        return false;
    }
    restore_programmed();  // one store at a time: an earlier one of this block first
    programming->program(address, static_cast<std::uint32_t>(value), length);
    const std::uint8_t* now = bus_->nonvolatile(address, length);
    programmed_ = saved_bytes{address, std::vector<std::uint8_t>(now, now + length)};
    attention_ = true;
    return true;
}

void machine::restore_programmed() {
    if (!programmed_) {
        return;
    }
    const saved_bytes done = std::move(*programmed_);
    programmed_.reset();
    std::uint8_t* at =
        bus_->nonvolatile(done.address, static_cast<std::uint32_t>(done.bytes.size()));
    if (std::equal(done.bytes.begin(), done.bytes.end(), at)) {
        return;  // the value stored is what flash holds
    }
    std::copy(done.bytes.begin(), done.bytes.end(), at);
    const std::uint32_t offset = done.address < memory_map::flash_size ? done.address
                                 : is_flash(done.address) ? done.address - memory_map::flash_base
                                                          : memory_map::flash_size;
    if (offset < memory_map::flash_size) {
        flash_changed(offset, static_cast<std::uint32_t>(done.bytes.size()));
    }
}

void machine::flash_changed(std::uint32_t offset, std::uint32_t length) {
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{offset} + length, memory_map::flash_size);
    if (offset >= end) {
        return;
    }
    if (emulating_) {
        // Inside the CPU model (an event or a store in a hook): dropping translations there may
        // free the block it is running, so the core stops before its next block and they are
        // dropped then.
        const auto last = static_cast<std::uint32_t>(end);
        stale_flash_ = stale_flash_ ? std::pair{std::min(stale_flash_->first, offset),
                                                std::max(stale_flash_->second, last)}
                                    : std::pair{offset, last};
        attention_ = true;
        return;
    }
    check_cpu_model(
        uc_ctl_remove_cache(engine_, memory_map::flash_base + offset, memory_map::flash_base + end),
        "retranslation");
    check_cpu_model(uc_ctl_remove_cache(engine_, offset, end), "retranslation");
    if (!blocks_.empty()) {
        // A block that starts up to a page of the CPU model before the change may reach into it.
        const std::uint32_t first = offset - std::min(offset, 2 * memory_map::page_size);
        std::fill(blocks_.begin() + first / 2,
                  blocks_.begin() + static_cast<std::ptrdiff_t>((end + 1) / 2), block_entry{});
    }
    trap_sites_stale_ = true;
}

void machine::drop_stale_flash() {
    if (const auto stale = std::exchange(stale_flash_, std::nullopt)) {
        flash_changed(stale->first, stale->second - stale->first);
    }
}

void machine::stall_until(instant t) {
    if (t <= now_) {
        return;
    }
    if (!emulating_) {
        sleep_until(t);
        return;
    }
    // Inside a hook: the events due meanwhile run at the next register access or block.
    awake_time_ += t - now_;
    now_ = t;
    attention_ = true;
}

// --- faults ----------------------------------------------------------------------------------

void machine::update_protection() {
    update_protection(current_masks());
}

void machine::update_protection(const masks& m) {
    mpu_->apply(scs_->mpu, exceptions_.execution_priority(m));
}

void machine::raise_access_fault(std::uint32_t address, std::uint32_t wanted, std::uint32_t pc) {
    if (mpu_->blocks(address, wanted)) {
        raise_fault(exception::mem_manage, fault_status::daccviol, address, pc);
        return;
    }
    raise_fault(exception::bus_fault, fault_status::preciserr | fault_status::bfarvalid, address,
                pc);
}

void machine::raise_fetch_fault(std::uint32_t address, std::uint32_t pc) {
    // Neither writes a fault address; the stacked PC is the instruction's (B3.2.15, B3.2.16).
    const bool forbidden = never_executable(address) || mpu_->blocks(address, UC_PROT_EXEC);
    const int number = forbidden ? exception::mem_manage : exception::bus_fault;
    const std::uint32_t status = forbidden ? fault_status::iaccviol : fault_status::ibuserr;
    if (at_reset_vector_) {
        // Reset runs at priority -3 until its first instruction: the core cannot take a fault.
        scs_->scb.cfsr |= status;
        lock_up();
        return;
    }
    raise_fault(number, status, std::nullopt, pc);
}

void machine::handle_cpu_error(uc_err error) {
    // For a data access the CPU model leaves the PC at the start of the block that made it (it
    // reports no finer); for a fetch, at the address it could not fetch.
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    const std::uint32_t address = unmapped_address_.value_or(pc);
    switch (error) {
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_READ_PROT:
            raise_access_fault(address, UC_PROT_READ, pc);
            break;
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_WRITE_PROT:
            raise_access_fault(address, UC_PROT_WRITE, pc);
            break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
            raise_fetch_fault(address, pc);
            break;
        case UC_ERR_INSN_INVALID:
            if (stopped_after_hint(pc)) {
                break;  // YIELD or WFE, done: the PC is past it
            }
            // Also QEMU's INVSTATE, which Unicorn reports this way: EPSR.T tells them apart.
            raise_fault(exception::usage_fault,
                        (reg(UC_ARM_REG_XPSR) & xpsr_thumb) == 0 ? fault_status::invstate
                                                                 : fault_status::undefinstr,
                        std::nullopt, pc);
            break;
        case UC_ERR_EXCEPTION:  // an exception no hook took: the instruction cannot run
            raise_fault(exception::usage_fault, fault_status::undefinstr, std::nullopt, pc);
            break;
        case UC_ERR_READ_UNALIGNED:
        case UC_ERR_WRITE_UNALIGNED:
        case UC_ERR_FETCH_UNALIGNED:
            raise_fault(exception::usage_fault, fault_status::unaligned, std::nullopt, pc);
            break;
        default:
            // The CPU model itself failed (memory, a mapping): the core can go no further.
            model_failed(std::string{"the CPU model stopped: "} + uc_strerror(error));
            break;
    }
}

void machine::raise_fault(int number, std::uint32_t status, std::optional<std::uint32_t> address,
                          std::uint32_t return_address) {
    if (fault_hook_) {
        fault_hook_(number);
    }
    system_control_space& s = *scs_;
    s.scb.cfsr |= status;
    if (address && number == exception::bus_fault) {
        s.scb.bfar = *address;
    }
    if (address && number == exception::mem_manage) {
        s.scb.mmfar = *address;
        s.scb.cfsr |= fault_status::mmarvalid;
    }
    const int target = exceptions_.fault_target(number, current_masks());
    if (target == 0) {
        lock_up();
        return;
    }
    if (target == exception::hard_fault && number != exception::hard_fault) {
        s.scb.hfsr |= fault_status::forced;
    }
    entry_fault_status_ = status;
    enter_exception(target, return_address);
}

void machine::lock_up() {
    state_ = core_state::locked_up;
    // From inside a hook too: the CPU model stops at once and runs nothing until a reset. A PC
    // written during a run would have it run on from there: the run's end writes it.
    cpu_stopped_ = true;
    uc_emu_stop(engine_);
    if (!emulating_) {
        set_reg(UC_ARM_REG_PC, lockup_address);
    }
    if (lockup_hook_) {
        lockup_hook_();
    }
}

void machine::on_interrupt(uc_engine*, std::uint32_t number, void* user) {
    machine& m = *static_cast<machine*>(user);
    m.guarded([&m, number] { m.handle_cpu_exception(number); });
}

void machine::model_failed(const std::string& what) {
    if (model_error_hook_) {
        model_error_hook_(what);
    }
    lock_up();
}

void machine::handle_cpu_exception(std::uint32_t number) {
    if (state_ != core_state::running) {
        return;  // the core locked up in this block: nothing more of it happens
    }
    const std::uint32_t pc = reg(UC_ARM_REG_PC);
    switch (number) {
        case excp_exception_exit:
            return_from_exception(pc | 1U);
            // The return looked at what is pending with the masks it returned to (tail
            // chaining); the next block needs a look only for what wants one anyway.
            attention_ = attention_ || wants_attention();
            return;
        case excp_swi:
            // An SVC that may not preempt escalates (B1.5.4) and is not left pending; one that
            // may pends, and the best of what is pending is taken (perhaps something higher).
            if (exceptions_.group_priority(exception::svcall) <
                exceptions_.execution_priority(current_masks())) {
                exceptions_.set_pending(exception::svcall);
                take_pending_exception();
            } else {
                raise_fault(exception::hard_fault, 0, std::nullopt, pc);
            }
            break;
        case excp_bkpt:
        case excp_semihost:  // BKPT 0xAB, for a debugger's semihosting
            if (debug_->enabled()) {
                halt_in_block();  // the core stands at the BKPT
            }
            breakpoint_event(pc);
            break;
        case excp_prefetch_abort:
            // QEMU's own default memory map refused the fetch (an execute-never region).
            raise_fetch_fault(pc, pc);
            break;
        case excp_data_abort:
            // The CPU model checks alignment only (LDREX and its kind); what the bus refuses
            // comes back as an error of uc_emu_start.
            raise_fault(exception::usage_fault, fault_status::unaligned, std::nullopt, pc);
            break;
        case excp_nocp:
            raise_fault(exception::usage_fault, fault_status::nocp, std::nullopt, pc);
            break;
        case excp_invstate:
            raise_fault(exception::usage_fault, fault_status::invstate, std::nullopt, pc);
            break;
        case excp_unaligned:
            raise_fault(exception::usage_fault, fault_status::unaligned, std::nullopt, pc);
            break;
        case excp_divbyzero:
            raise_fault(exception::usage_fault, fault_status::divbyzero, std::nullopt, pc);
            break;
        case excp_udef:
        default:
            // The rest belong to features a Cortex-M4 lacks (ARMv8-M stack limits and
            // security, QEMU's own lazy FP stacking, which its exception entry would start and
            // ours never does): the instruction is undefined here.
            raise_fault(exception::usage_fault, fault_status::undefinstr, std::nullopt, pc);
            break;
    }
    // The state changed under the CPU model: look again before the next block.
    attention_ = true;
}

// --- exception entry and return --------------------------------------------------------------

void machine::take_pending_exception() {
    const masks m = current_masks();
    const int number = exception_to_enter(m);
    if (number != 0) {
        enter_exception(number, reg(UC_ARM_REG_PC), m);
    }
}

void machine::take_pending_exception(const masks& m, std::uint32_t return_address) {
    const int number = exception_to_enter(m);
    if (number != 0) {
        enter_exception(number, return_address, m);
    }
}

void machine::enter_exception(int number, std::uint32_t return_address) {
    enter_exception(number, return_address, current_masks());
}

void machine::enter_exception(int number, std::uint32_t return_address, const masks& m) {
    state_ = core_state::running;
    // Everything the entry reads, in one call: CONTROL, both stack pointers, the frame's
    // registers.
    const auto [control, msp, psp, r0, r1, r2, r3, r12, lr, xpsr] =
        read_registers(engine_, entry_registers);
    const bool from_thread = current_exception_ == 0;
    const bool on_psp = from_thread && (control & control_spsel) != 0;
    const bool fp_context = (control & control_fpca) != 0;
    const std::uint32_t words = fp_context ? extended_frame_words : basic_frame_words;

    // PushStack (B1.5.6): the frame 8-byte aligned when CCR.STKALIGN is set, an extended
    // frame always.
    const std::uint32_t sp = on_psp ? psp : msp;
    std::uint32_t frame = sp - 4 * words;
    const bool force_align = fp_context || (scs_->scb.ccr & ccr_bits::stkalign) != 0;
    const bool realign = force_align && (frame & 4U) != 0;
    if (realign) {
        frame -= 4;
    }
    std::array<std::uint32_t, extended_frame_words> values{
        r0,
        r1,
        r2,
        r3,
        r12,
        lr,
        return_address & ~1U,
        (xpsr & ~xpsr_realigned) | (realign ? xpsr_realigned : 0U)};
    if (fp_context) {
        const auto fp = read_registers(engine_, fp_frame_registers);
        std::copy(fp.begin(), fp.end(), values.begin() + basic_frame_words);
    }
    // At once where the whole frame may be written; else word by word, up to the one refused.
    bool stacked = bus_->write_ram_words(frame, std::span{values.data(), words});
    std::uint32_t failed_at = 0;
    for (std::uint32_t k = 0; k < words && !stacked; ++k) {
        failed_at = frame + 4 * k;
        if (!bus_->write_word(failed_at, values[k])) {
            break;
        }
        stacked = k + 1 == words;
    }
    register_writes writes;
    writes.add(on_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, frame);
    const std::uint32_t exc_return = 0xFFFF'FFE1U | (fp_context ? 0U : exc_return_basic_frame) |
                                     (from_thread ? exc_return_thread : 0U) |
                                     (on_psp ? exc_return_psp : 0U);
    exceptions_.activate(number);
    if (!stacked) {
        // A derived fault on entry (B1.5.15): taken as a late arrival, without stacking again.
        const bool by_mpu = mpu_->blocks(failed_at, UC_PROT_WRITE);
        scs_->scb.cfsr |= by_mpu ? fault_status::mstkerr : fault_status::stkerr;
        entry_fault_status_ |= by_mpu ? fault_status::mstkerr : fault_status::stkerr;
        const int derived =
            exceptions_.fault_target(by_mpu ? exception::mem_manage : exception::bus_fault, m);
        if (derived == 0) {
            writes.commit(engine_);
            lock_up();
            return;
        }
        if (derived == exception::hard_fault) {
            scs_->scb.hfsr |= fault_status::forced;
        }
        exceptions_.activate(derived);
        number = derived;
    }
    enter_handler(number, exc_return, control, m, writes);
}

void machine::enter_handler(int number, std::uint32_t exc_return, std::uint32_t control,
                            const masks& m, register_writes& writes) {
    std::uint32_t vector = 0;
    if (!bus_->read_word(scs_->scb.vtor + 4U * static_cast<std::uint32_t>(number), vector)) {
        scs_->scb.hfsr |= fault_status::vecttbl;
        if (number == exception::hard_fault || exceptions_.execution_priority(m) < 0) {
            writes.commit(engine_);
            lock_up();
            return;
        }
        exceptions_.activate(exception::hard_fault);
        enter_handler(exception::hard_fault, exc_return, control, m, writes);
        return;
    }
    // Handler mode on the main stack: SPSEL and FPCA clear, then IPSR, LR and the vector.
    const std::uint32_t handler_control = control & ~(control_spsel | control_fpca);
    if ((control & control_npriv) != 0) {
        // From an unprivileged thread CONTROL takes its detour, in order with the writes around.
        writes.commit(engine_);
        set_special_reg(UC_ARM_REG_CONTROL, handler_control);
    } else {
        writes.add(UC_ARM_REG_CONTROL, handler_control);
    }
    writes.add(UC_ARM_REG_XPSR, xpsr_thumb | static_cast<std::uint32_t>(number));
    writes.add(UC_ARM_REG_IPSR, static_cast<std::uint32_t>(number));
    current_exception_ = number;
    if (observer_ != nullptr) {
        observer_->exception_entered(number);
    }
    writes.add(UC_ARM_REG_LR, exc_return);
    writes.add(UC_ARM_REG_PC, vector | 1U);
    writes.commit(engine_);
    update_protection(m);
    if ((vector & 1U) == 0) {
        // A handler address without the Thumb bit cannot run (INVSTATE).
        raise_fault(exception::usage_fault, fault_status::invstate, std::nullopt, vector);
        return;
    }
    if (debug_->catch_vector(number, std::exchange(entry_fault_status_, 0)) && emulating_) {
        // A vector catch: the core halts before the handler's first instruction.
        cpu_stopped_ = true;
        uc_emu_stop(engine_);
    }
}

void machine::return_from_exception(std::uint32_t exc_return) {
    const bool valid =
        (exc_return & 0xFFFF'FFE0U) == 0xFFFF'FFE0U &&
        ((exc_return & 0xFU) == 0x1U || (exc_return & 0xFU) == 0x9U || (exc_return & 0xFU) == 0xDU);
    if (!valid) {
        raise_fault(exception::usage_fault, fault_status::invpc, std::nullopt, exc_return);
        return;
    }
    exceptions_.deactivate(current_exception_);
    // Everything the return reads, in one call (none of its writes changes them but FAULTMASK).
    const auto [msp, psp, read_control, primask, faultmask, basepri] =
        read_registers(engine_, return_registers);
    masks m = masks_of(primask, faultmask, basepri);
    register_writes writes;
    // DeActivate (B1.5.8): a return from anything but NMI clears FAULTMASK.
    if (current_exception_ != exception::nmi) {
        writes.add(UC_ARM_REG_FAULTMASK, 0);
        m.faultmask = false;
    }
    const bool to_psp = (exc_return & exc_return_psp) != 0;
    const bool basic = (exc_return & exc_return_basic_frame) != 0;
    const std::uint32_t words = basic ? basic_frame_words : extended_frame_words;
    const std::uint32_t frame = to_psp ? psp : msp;
    std::array<std::uint32_t, extended_frame_words> values{};
    const bool read_at_once = bus_->read_ram_words(frame, std::span{values.data(), words});
    for (std::uint32_t k = 0; k < words && !read_at_once; ++k) {
        if (!bus_->read_word(frame + 4 * k, values[k])) {
            writes.commit(engine_);
            const bool by_mpu = mpu_->blocks(frame + 4 * k, UC_PROT_READ);
            raise_fault(by_mpu ? exception::mem_manage : exception::bus_fault,
                        by_mpu ? fault_status::munstkerr : fault_status::unstkerr, std::nullopt,
                        exc_return);
            return;
        }
    }
    for (std::size_t k = 0; k < frame_registers.size(); ++k) {
        writes.add(frame_registers[k], values[k]);
    }
    writes.add(UC_ARM_REG_LR, values[5]);
    if (!basic) {
        for (std::size_t k = 0; k < fp_frame_registers.size(); ++k) {
            writes.add(fp_frame_registers[k], values[basic_frame_words + k]);
        }
    }
    const std::uint32_t xpsr = values[7];
    const std::uint32_t sp = frame + 4 * words + ((xpsr & xpsr_realigned) != 0 ? 4U : 0U);
    writes.add(to_psp ? UC_ARM_REG_PSP : UC_ARM_REG_MSP, sp);
    const int returned_to = static_cast<int>(xpsr & 0x1FFU);
    writes.add(UC_ARM_REG_XPSR, xpsr & ~xpsr_realigned);
    writes.add(UC_ARM_REG_IPSR, static_cast<std::uint32_t>(returned_to));
    current_exception_ = returned_to;
    std::uint32_t control = read_control & ~(control_spsel | control_fpca);
    if (to_psp && (exc_return & exc_return_thread) != 0) {
        control |= control_spsel;
    }
    if (!basic) {
        control |= control_fpca;
    }
    if ((read_control & control_npriv) != 0) {
        // To an unprivileged thread CONTROL takes its detour, in order with the writes around.
        writes.commit(engine_);
        set_special_reg(UC_ARM_REG_CONTROL, control);
    } else {
        writes.add(UC_ARM_REG_CONTROL, control);
    }
    writes.add(UC_ARM_REG_PC, values[6] | 1U);
    writes.commit(engine_);
    update_protection(m);
    // Tail chaining: a pending exception that may preempt what we return to is taken now.
    take_pending_exception(m, values[6] | 1U);
}

// --- reset -----------------------------------------------------------------------------------

void machine::request_reset(reset_cause cause) {
    if (!pending_reset_) {
        pending_reset_ = cause;
    }
    attention_ = true;
}

void machine::power_up() {
    scs_->power_on_reset();
    debug_->power_on_reset();
    fpb_->power_on_reset();
    find_trap_sites();
    stalled_until_ = 0;
    reset_core(reset_cause::power_up);
}

void machine::request_local_reset() {
    local_reset_pending_ = true;
    attention_ = true;
}

void machine::reset_core(reset_cause cause) {
    pending_reset_.reset();
    if (trap_sites_stale_) {
        // Flash was programmed since: the image that starts now is what flash holds.
        find_trap_sites();
    }
    local_reset_pending_ = false;
    exceptions_.reset();
    systick_->reset();
    scs_->reset();
    count_cycles_before_clock_change();
    cycle_ = period_of_hz(16'000'000);
    for (const auto& hook : reset_hooks_) {
        hook(cause);
    }
    reset_registers();
}

void machine::reset_processor() {
    // VECTRESET's local reset (B1.5.5): the processor and the system control space, not the rest
    // of the chip.
    local_reset_pending_ = false;
    exceptions_.reset();
    systick_->reset();
    scs_->reset();
    reset_registers();
}

void machine::reset_registers() {
    // The registers as at reset (B1.5.5): MSP and PC from the first two words of the table at
    // address 0, thread mode, privileged, on MSP, no mask.
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        set_reg(r, 0);
    }
    set_special_reg(UC_ARM_REG_CONTROL, 0);
    set_reg(UC_ARM_REG_PRIMASK, 0);
    set_reg(UC_ARM_REG_FAULTMASK, 0);
    set_reg(UC_ARM_REG_BASEPRI, 0);
    set_reg(UC_ARM_REG_XPSR, xpsr_thumb);
    set_reg(UC_ARM_REG_IPSR, 0);
    current_exception_ = 0;
    if (observer_ != nullptr) {
        observer_->core_reset();
    }
    std::uint32_t initial_sp = 0;
    std::uint32_t reset_vector = 0;
    bus_->read_word(0, initial_sp);
    bus_->read_word(4, reset_vector);
    set_reg(UC_ARM_REG_MSP, initial_sp & ~3U);
    set_reg(UC_ARM_REG_LR, 0xFFFF'FFFF);
    set_reg(UC_ARM_REG_PC, reset_vector | 1U);
    update_protection();
    apply_traps();  // CPACR and CCR as at reset: no floating point
    state_ = core_state::running;
    attention_ = true;
    at_reset_vector_ = true;
    if ((reset_vector & 1U) == 0) {
        // EPSR.T from the vector's bit 0: its first instruction cannot run (INVSTATE), at
        // reset's priority.
        scs_->scb.cfsr |= fault_status::invstate;
        lock_up();
    }
    debug_->core_reset();
}

}  // namespace emu
