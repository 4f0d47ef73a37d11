#pragma once
// The Cortex-M4 core around the CPU model: the instruction clock, the one queue of timed
// events, exception entry and return (the CPU model does neither), faults, WFI, lockup and
// reset. Unicorn executes the instructions; everything the architecture does between them is
// here (ARMv7-M B1.5), and the traps Unicorn 2.0.1 lacks (core_traps.cpp): DIV_0_TRP, CPACR and
// UNALIGN_TRP. Where they cannot follow the chip: with UNALIGN_TRP clear an unaligned LDM, STM,
// LDRD, STRD, PUSH, POP, STREX or floating-point load or store goes ahead (the CPU model checks
// LDREX alone, and a hook on every access would halve the speed); the divide and floating-point
// traps see code in flash only; a data access's bus fault stacks the start of its block (the
// CPU model reports no finer). Nothing the CPU model raises, and nothing a model throws inside
// its hooks, leaves the machine: each is the architecture's fault, or else a lockup with an
// error reported (on_model_error). A store to flash or the OTP area goes to the bus's flash
// programming (the flash interface) where one is set, and is a bus fault elsewhere.
#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bus/memory_map.hpp"
#include "core/core_debug.hpp"
#include "core/event_queue.hpp"
#include "core/exception_state.hpp"
#include "core/execution_observer.hpp"
#include "core/fpb.hpp"
#include "core/memory_protection.hpp"
#include "core/register_batch.hpp"
#include "core/system_control_space.hpp"
#include "core/systick.hpp"
#include "core/time.hpp"
#include "core/trap_sites.hpp"

namespace emu {

// pin: NRST pulled low from outside the chip, as a debugger's reset does.
enum class reset_cause { power_up, software, watchdog, pin };

enum class core_state { running, sleeping, locked_up };

class machine final : public bus_client {
  public:
    machine();
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;
    ~machine() override;

    memory_map& bus() { return *bus_; }
    event_queue& events() { return events_; }
    exception_state& exceptions() { return exceptions_; }
    system_control_space& scs() { return *scs_; }
    const memory_protection& protection() const { return *mpu_; }
    systick& tick_timer() { return *systick_; }
    // Halting debug (DHCSR, DCRSR, DCRDR, DFSR, the vector catches) and the FPB.
    core_debug& debug() { return *debug_; }
    const core_debug& debug() const { return *debug_; }
    fpb& breakpoint_unit() { return *fpb_; }

    instant now() const { return now_; }
    // The processor clock; the RCC sets it whenever SYSCLK changes.
    void set_core_clock_hz(std::uint64_t hz);
    duration core_cycle() const { return cycle_; }
    // The processor clock's cycles since power-up, asleep too: what DWT_CYCCNT counts.
    std::uint64_t core_cycles() const { return cycles_before_ + (now_ - cycles_since_) / cycle_; }

    // Every part of the board resets with the core; hooks run in the order added.
    void on_reset(std::function<void(reset_cause)> hook) {
        reset_hooks_.push_back(std::move(hook));
    }
    void power_up();
    // A system reset once the current instruction is done.
    void request_reset(reset_cause cause);
    // Lockup (B1.5.15): the core stops until a reset. hook sees each lockup.
    void lock_up();
    void on_lockup(std::function<void()> hook) { lockup_hook_ = std::move(hook); }
    // hook sees each fault the core raises (its exception number before any escalation).
    void on_fault(std::function<void(int)> hook) { fault_hook_ = std::move(hook); }
    // hook sees an error of the CPU model itself (not of the image's code), after which the
    // core is locked up: the emulation cannot follow the image any further.
    void on_model_error(std::function<void(const std::string&)> hook) {
        model_error_hook_ = std::move(hook);
    }
    core_state state() const { return state_; }
    // A locked-up core fetches from here (B1.5.15); nothing of it runs: the CPU model is stopped.
    static constexpr std::uint32_t lockup_address = 0xFFFF'FFFE;

    // Runs the image until the board's time reaches end, or stop() is called, or the core enters
    // Debug state (a breakpoint, a watchpoint, a halt request, a step done, a vector catch).
    // With the core halted already, time passes to end and nothing executes (core_debug.hpp).
    void run_until(instant end);
    void stop();
    bool stopped() const { return stop_requested_; }
    // Time passes with the core asleep: now := t, due events run at their times, resets too.
    void sleep_until(instant t);

    // f runs each time the core starts executing at address (a function's entry or a return
    // address: the first instruction of a translated block).
    void watch_address(std::uint32_t address, std::function<void()> f);
    // The same, once: the watch ends after f has run.
    void watch_address_once(std::uint32_t address, std::function<void()> f);
    // f runs once, as the core next starts a block of instructions from flash (or its alias at
    // 0); an empty f cancels it.
    void on_next_flash_fetch(std::function<void()> f) { next_flash_fetch_ = std::move(f); }

    // --- for the flash interface ---
    // Flash changed at [offset, offset + length) (programmed or erased): what the CPU model
    // translated from it and the counts of its blocks are dropped, and the trap sites are found
    // again at the next reset or run (code run from it in the run that changed it is not
    // trapped).
    void flash_changed(std::uint32_t offset, std::uint32_t length);
    // The core stalls on the bus until t (an access the flash interface holds while busy): time
    // goes on, awake. Outside a run, time passes as in sleep_until.
    void stall_until(instant t);
    // Until t, the core's fetch of a block from flash at [first, end) (offsets into flash, also
    // through its alias) waits for t: the bank is busy with an erase or a program. Data reads
    // from it are not held (the CPU model reports none cheaply).
    void stall_flash_fetches(std::uint32_t first, std::uint32_t end, instant t) {
        stalled_first_ = first;
        stalled_end_ = end;
        stalled_until_ = t;
    }
    std::uint32_t reg(int id) const;
    // Reads memory as a debugger would; false where nothing answers.
    bool read_memory(std::uint32_t address, void* out, std::size_t length) const;
    void set_reg(int id, std::uint32_t value);
    // CONTROL, PRIMASK, BASEPRI and FAULTMASK as the architecture holds them, whatever the mode:
    // the CPU model takes them as MRS and MSR do (from unprivileged thread mode a mask reads 0
    // and ignores a write, and SPSEL changes in thread mode only).
    std::uint32_t special_reg(int id) const;
    void set_special_reg(int id, std::uint32_t value);
    // The number of the exception running (IPSR), 0 in thread mode.
    int current_exception() const { return current_exception_; }

    // --- for a debugger (core/debug_control.cpp) ---
    // Breakpoints stop the core before the instruction at their address, watchpoints after the
    // instruction whose access touched their range; both live here, never in the image's memory.
    // The core's own stacking and the bus masters' accesses are not watched. A debugger's
    // (insert_breakpoint, insert_watchpoint: gdb's) enable halting debug; the FPB's and the DWT's
    // come from their registers. Each hit is a debug event of core_debug: the core halts, or
    // without halting debug takes the DebugMonitor, HardFault (a breakpoint) or nothing (a
    // watchpoint).
    enum class watch_kind { write, read, access };
    struct debug_stop {
        bool watchpoint = false;  // else a breakpoint
        watch_kind kind = watch_kind::write;
        std::uint32_t address = 0;  // the breakpoint's, or the first watched byte accessed
        int comparator = -1;        // the DWT comparator whose watchpoint it was; -1: a debugger's
    };
    void insert_breakpoint(std::uint32_t address);
    void remove_breakpoint(std::uint32_t address);
    void insert_watchpoint(std::uint32_t address, std::uint32_t length, watch_kind kind);
    void remove_watchpoint(std::uint32_t address, std::uint32_t length, watch_kind kind);
    // The FPB's breakpoints, all of them at once.
    void set_unit_breakpoints(const std::vector<std::uint32_t>& addresses);
    // A DWT comparator's watchpoint (length 0: none); matched(comparator) sees each of its hits.
    void set_comparator_watchpoint(int comparator, std::uint32_t address, std::uint32_t length,
                                   watch_kind kind);
    void on_comparator_match(std::function<void(int)> matched) {
        comparator_matched_ = std::move(matched);
    }
    // What ended the last run_until or step early, if a breakpoint or watchpoint did.
    const std::optional<debug_stop>& debug_stopped() const { return debug_stop_; }
    // One step, as a halting debugger's on the chip (C_STEP): an exception that may be taken now
    // is entered (the core then stands at its handler's first instruction), else one instruction
    // runs; the core is halted after it. A core asleep first waits, up to end, for what wakes it;
    // a locked-up one stays locked up, one cycle later.
    void step(instant end);
    // A system reset at once, as SYSRESETREQ gives: the core stands at the reset vector.
    void reset_now(reset_cause cause);
    // A debugger wrote registers: the MPU's view follows the masks, and a locked-up core whose
    // PC was written runs from there (the debugger's halt ended the lockup).
    void registers_changed();
    // The core entered or left Debug state (core_debug): the run loop looks before the next block.
    void debug_state_changed();
    // hook(true) as the board's time passes with the core halted, hook(false) once it runs again:
    // what stops in Debug state (the watchdog under DBGMCU's freeze) follows. SysTick stops.
    void on_halted_time(std::function<void(bool)> hook) {
        halted_time_hooks_.push_back(std::move(hook));
    }

    // --- for coverage (core/execution_observation.cpp) ---
    // Installs observer (nullptr removes it): it sees every instruction from the next block on.
    // Without one, no hook runs on any instruction.
    void observe_execution(execution_observer* observer);

    // Figures: instructions executed (one a processor cycle), and those in thread mode.
    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t thread_instructions() const { return thread_instructions_; }
    duration awake_time() const { return awake_time_; }

    // bus_client
    bool before_register_access() override;
    void after_register_access() override;
    void unanswered_access(std::uint32_t address, bool write) override;
    // Reported through on_model_error; the core locks up.
    void model_failed(const std::string& what) override;

  private:
    struct block_entry {
        std::uint16_t size = 0;
        std::uint16_t instructions = 0;
    };
    static void on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    void block_starts(std::uint64_t address, std::uint32_t size);
    static void on_interrupt(uc_engine*, std::uint32_t number, void* user);
    static bool on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                            std::int64_t value, void* user);
    // A store of the core to flash or the OTP area, for the flash programming; false where it is
    // a bus fault (nothing programs, or the MPU forbids it).
    bool program_from_core(std::uint32_t address, int size, std::int64_t value);
    // The CPU model stores a programmed value itself after the hook: the bytes as the flash
    // programming left them are put back before the next block (or at the slice's end).
    void restore_programmed();
    // Bytes as they stood at an address, to be put back there.
    struct saved_bytes {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    std::optional<saved_bytes> programmed_;
    std::uint32_t stalled_first_ = 0;
    std::uint32_t stalled_end_ = 0;
    instant stalled_until_ = 0;
    bool trap_sites_stale_ = false;  // flash changed since they were found
    // Flash changed inside the CPU model, [first, second) of it: its translations are dropped
    // once the model has stopped.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> stale_flash_;
    void drop_stale_flash();

    void run_slice();
    // Time and the figures for n instructions executed, or (taken_back) for n counted with
    // their block that a stop left unrun.
    enum class counting { executed, taken_back };
    void count_executed(std::uint32_t n, counting how = counting::executed);
    void sleep_until_event();
    std::uint32_t count_instructions(std::uint64_t address, std::uint32_t size);
    masks current_masks() const;
    // The masks from the registers read with CONTROL (as an unprivileged thread must read them).
    masks masks_as_read(std::uint32_t control, std::uint32_t primask, std::uint32_t faultmask,
                        std::uint32_t basepri) const;
    bool wants_attention() const;
    bool exception_to_take();
    void take_pending_exception();
    // The same, with the masks as they are and the address to return to known.
    void take_pending_exception(const masks& m, std::uint32_t return_address);
    // Exception entry; where the vector cannot be read the machine escalates. m: the masks as
    // they are (an entry leaves them alone).
    void enter_exception(int number, std::uint32_t return_address);
    void enter_exception(int number, std::uint32_t return_address, const masks& m);
    // The rest of the entry after the stacking; writes holds its register writes so far, and
    // control the CONTROL the entry began with.
    void enter_handler(int number, std::uint32_t exc_return, std::uint32_t control, const masks& m,
                       register_writes& writes);
    void return_from_exception(std::uint32_t exc_return);
    // A synchronous fault: status bits in CFSR (and BFAR/MMFAR), then the handler or lockup.
    void raise_fault(int number, std::uint32_t status, std::optional<std::uint32_t> address,
                     std::uint32_t return_address);
    void handle_cpu_error(uc_err error);
    void handle_cpu_exception(std::uint32_t number);
    void reset_core(reset_cause cause);
    // AIRCR.VECTRESET: the processor alone resets once the current instruction is done.
    void request_local_reset();
    void reset_processor();
    // The registers as at reset, the core at the reset vector (or locked up before it).
    void reset_registers();
    bool local_reset_pending_ = false;

    // The traps the CPU model lacks (core_traps.cpp): DIV_0_TRP and CPACR.
    struct trap {
        std::uint32_t status;  // CFSR's bit
        std::uint32_t pc;
    };
    struct hooked_divide {
        machine* core;
        std::uint32_t address;
        int divisor_register;  // UC_ARM_REG_*
    };
    static void on_divide(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    void divide_starts(const hooked_divide& site);
    static void on_hint(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    // A hooked WFI, before it runs (its block is counted): the core sleeps here, as the run
    // loop would after it, and the CPU model goes on after it once something wakes the core;
    // what ends the run, or resets or locks the core, stops the model after the WFI instead.
    static void on_wait(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    void wait_starts(std::uint32_t address, std::uint32_t size);
    // CCR.UNALIGN_TRP (core_traps.cpp): while set, a memory hook sees every access.
    static void on_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                          std::int64_t value, void* user);
    void access_starts(uc_mem_type type, std::uint64_t address, int size);
    static void on_instruction(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    // Whether the CPU model reported an undefined instruction at pc for the hint just before.
    bool stopped_after_hint(std::uint32_t pc) const;
    // At power-up: the divides and floating-point instructions of the image in flash.
    void find_trap_sites();
    bool floating_point_allowed() const;
    // CCR or CPACR changed: the exits and hooks follow, at once or before the next block.
    void traps_changed();
    void apply_traps();
    void retranslate_around(std::uint64_t address);
    void retranslate_code();
    // A hook on every access and one on every instruction (alignment_hooks_, watch_hooks_),
    // added or removed together; a change retranslates all code.
    void switch_access_hooks(std::array<uc_hook, 2>& hooks, bool on, uc_cb_hookmem_t access,
                             uc_cb_hookcode_t instruction, const char* what);
    bool stopped_at_exit(std::uint32_t pc) const;
    // A divide or floating-point instruction the CPU model stopped before: trapped, or done here.
    void carry_out_stopped_instruction(std::uint32_t pc);
    // The MPU's pages for the registers and the execution priority as they are now.
    void update_protection();
    void update_protection(const masks& m);
    // A fault of a data access the bus or the MPU refused: MemManage where the MPU did.
    void raise_access_fault(std::uint32_t address, std::uint32_t wanted, std::uint32_t pc);
    // A fetch that failed at address for the instruction at pc: MemManage where the MPU or the
    // default memory map forbids execution, else a bus fault; at the reset vector, a lockup.
    void raise_fetch_fault(std::uint32_t address, std::uint32_t pc);

    static void on_observed_instruction(uc_engine*, std::uint64_t address, std::uint32_t size,
                                        void* user);
    execution_observer* observer_ = nullptr;
    uc_hook observer_hook_ = 0;

    // A debugger's breakpoints and watchpoints, and its steps (core/debug_control.cpp).
    // Who asked for a breakpoint: a debugger, the FPB, or both.
    static constexpr std::uint8_t by_debugger = 1;
    static constexpr std::uint8_t by_fpb = 2;
    struct breakpoint_site {
        machine* core;
        std::uint32_t address;
        uc_hook hook;  // 0: an exit instead, where an IT block may hold the instruction
        std::uint8_t owners;
    };
    struct watchpoint {
        std::uint32_t address;
        std::uint32_t length;
        watch_kind kind;
        int comparator;  // -1: a debugger's
    };
    void add_breakpoint(std::uint32_t address, std::uint8_t owner);
    void drop_breakpoint(std::uint32_t address, std::uint8_t owner);
    // A breakpoint's debug event at address, the core stopped before its instruction.
    void breakpoint_event(std::uint32_t address);
    // A watchpoint's, after the instruction that made the access.
    void watchpoint_event(const debug_stop& hit);
    // With halting debug off: whether the DebugMonitor may take a debug event now (MON_EN and
    // its priority).
    bool monitor_takes_debug_events() const;
    // The step C_STEP asked for (the loop's part of step and run_until).
    void step_once();
    // Halted: time runs on to the next event or the end, nothing executes.
    void pass_time_halted();
    void set_time_halted(bool halted);
    bool time_halted_ = false;
    std::vector<std::function<void(bool)>> halted_time_hooks_;
    // The exception that may be taken now, C_MASKINTS applied.
    int exception_to_enter() const;
    int exception_to_enter(const masks& m) const;
    std::optional<std::uint32_t> breakpoint_hit_;  // a code hook's breakpoint, handled after it
    std::uint32_t entry_fault_status_ = 0;  // CFSR's bits of the fault being entered (vector catch)
    std::function<void(int)> comparator_matched_;
    static void on_breakpoint(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
    static void on_watched_access(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                                  std::int64_t value, void* user);
    static void on_watching_instruction(uc_engine*, std::uint64_t address, std::uint32_t size,
                                        void* user);
    void watched_access(uc_mem_type type, std::uint64_t address, int size);
    // From a code hook: the core stops before the instruction the hook is at.
    void halt_in_block();
    // Before each run or step: the block table, the end, the watch hooks (on while a
    // watchpoint is set).
    void begin_run(instant end);
    void begin_debug_run();
    // After a slice: a watched access seen in it is the stop.
    void end_debug_slice();
    bool is_breakpoint_exit(std::uint32_t address) const;
    // The instructions counted for the last block from address on, which a stop left unrun.
    void uncount_from(std::uint32_t address);
    std::vector<std::unique_ptr<breakpoint_site>> breakpoints_;
    std::vector<watchpoint> watchpoints_;
    std::array<uc_hook, 2> watch_hooks_{};     // the access hook, the instruction hook
    std::optional<debug_stop> pending_watch_;  // the access seen: stop before what follows
    std::optional<debug_stop> debug_stop_;
    bool halted_in_block_ = false;  // a code hook stopped the core inside the last block
    std::optional<std::uint32_t> step_target_;  // a step's exit: the next instruction in line
    bool step_started_ = false;                 // the step's instruction has begun
    std::uint64_t block_address_ = 0;           // the block counted last
    std::uint32_t block_size_ = 0;

    uc_engine* engine_ = nullptr;
    std::unique_ptr<memory_map> bus_;
    event_queue events_;
    exception_state exceptions_;
    std::unique_ptr<systick> systick_;
    std::unique_ptr<system_control_space> scs_;
    std::unique_ptr<memory_protection> mpu_;
    std::unique_ptr<core_debug> debug_;
    std::unique_ptr<fpb> fpb_;

    instant now_ = 0;
    instant end_ = 0;
    duration cycle_ = period_of_hz(16'000'000);  // HSI at reset
    // core_cycles() at cycles_since_, the last change of cycle_.
    std::uint64_t cycles_before_ = 0;
    instant cycles_since_ = 0;
    void count_cycles_before_clock_change();
    core_state state_ = core_state::running;
    int current_exception_ = 0;
    bool stop_requested_ = false;
    bool cpu_stopped_ = false;                     // uc_emu_stop was called in this slice
    bool emulating_ = false;                       // inside uc_emu_start: hooks are running
    std::optional<std::uint32_t> stopped_before_;  // the block the block hook stopped at
    bool attention_ = false;        // something may need the core to stop: check at each block
    bool at_reset_vector_ = false;  // from reset until the first instruction is fetched
    std::optional<reset_cause> pending_reset_;
    std::optional<std::uint32_t> unanswered_address_;
    std::optional<std::uint32_t> unmapped_address_;
    bool unmapped_write_ = false;

    std::vector<block_entry> blocks_;    // by halfword of flash
    std::vector<std::uint8_t> watched_;  // by halfword of flash: an address with a probe
    struct probe {
        std::uint32_t address;
        std::function<void()> run;
        bool once;
    };
    void add_probe(std::uint32_t address, std::function<void()> f, bool once);
    void run_probes(std::uint32_t address);
    std::vector<probe> probes_;
    std::vector<std::function<void(reset_cause)>> reset_hooks_;
    std::function<void()> lockup_hook_;
    std::function<void(int)> fault_hook_;
    std::function<void(const std::string&)> model_error_hook_;
    std::function<void()> next_flash_fetch_;

    trap_sites sites_;
    std::vector<uc_hook> code_hooks_;
    std::vector<std::unique_ptr<hooked_divide>> hooked_divides_;  // each hook's user data
    std::optional<std::uint32_t> hint_at_;  // the last hooked hint the CPU model reached
    std::vector<std::uint64_t> exits_;      // sorted: where the CPU model stops before running
    bool traps_stale_ = false;
    std::optional<trap> pending_trap_;  // found by a hook, taken when the CPU model has stopped
    std::array<uc_hook, 2> alignment_hooks_{};  // while UNALIGN_TRP is set
    std::uint32_t instruction_at_ = 0;          // the last instruction they saw start
    // The bytes an unaligned store overwrote before it faulted (the CPU model stores after
    // the hook has run): put back before the fault is taken.
    std::optional<saved_bytes> overwritten_;

    std::uint64_t instructions_ = 0;
    std::uint64_t thread_instructions_ = 0;
    duration awake_time_ = 0;
};

}  // namespace emu
