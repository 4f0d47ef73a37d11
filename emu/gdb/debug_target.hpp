#pragma once
// What the remote protocol needs of the target it serves: registers by the target description's
// numbers, memory, breakpoints and watchpoints, running, stepping and monitor commands.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace emu::gdb {

enum class watch_kind { write, read, access };

// Why the target stands still (or ended), as a stop reply tells gdb.
struct stop_reason {
    enum class kind {
        halted,       // waiting, as at the start
        breakpoint,   // before the instruction at a breakpoint
        watchpoint,   // after an access to a watched range
        step,         // a step is done
        interrupted,  // gdb's interrupt
        locked_up,    // the core locked up (a fault it could not take): SIGSEGV
        exited,       // the run ended: nothing more to debug
    } what = kind::halted;
    watch_kind watch = watch_kind::write;  // a watchpoint's kind
    std::uint32_t address = 0;             // the breakpoint's, or the watched byte accessed
    int exit_status = 0;
};

class debug_target {
  public:
    virtual ~debug_target() = default;

    virtual std::uint64_t read_register(std::size_t number) = 0;
    virtual void write_register(std::size_t number, std::uint64_t value) = 0;
    // Each returns how many bytes it did from the start, stopping where nothing answers.
    virtual std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> bytes) = 0;
    virtual std::size_t write_memory(std::uint32_t address,
                                     std::span<const std::uint8_t> bytes) = 0;
    virtual void insert_breakpoint(std::uint32_t address) = 0;
    virtual void remove_breakpoint(std::uint32_t address) = 0;
    virtual void insert_watchpoint(std::uint32_t address, std::uint32_t length,
                                   watch_kind kind) = 0;
    virtual void remove_watchpoint(std::uint32_t address, std::uint32_t length,
                                   watch_kind kind) = 0;

    // Runs on for a slice short enough to look for gdb's interrupt after it; the stop, if the
    // target stopped by itself (or its run ended).
    virtual std::optional<stop_reason> run_slice() = 0;
    // One step; what stopped it (the run may end in it, or a watchpoint come first).
    virtual stop_reason step() = 0;
    // A monitor command; its output for gdb to show.
    virtual std::string monitor(std::string_view command) = 0;
    // gdb ends the run.
    virtual void kill() = 0;

    // The memory map that qXfer:memory-map:read serves (gdb's manual, "Memory Map Format");
    // empty: none, and gdb takes all memory as RAM.
    virtual std::string memory_map() { return {}; }
    // gdb's load into flash (vFlashErase, vFlashWrite, vFlashDone): empty when done, else the
    // reason in a line.
    virtual std::string flash_erase(std::uint32_t, std::uint32_t) {
        return "this target has no flash";
    }
    virtual std::string flash_write(std::uint32_t, std::span<const std::uint8_t>) {
        return "this target has no flash";
    }
    virtual std::string flash_done() { return {}; }
};

}  // namespace emu::gdb
