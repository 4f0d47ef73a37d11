#pragma once
// The emulated board as gdb's target (--gdb): the core's registers in the target description's
// order, memory and the peripherals' registers through the bus, breakpoints and watchpoints in
// the core, the run in slices of virtual time to its end, and the monitor commands.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "board/discovery_board.hpp"
#include "flash_loader.hpp"
#include "gdb/debug_target.hpp"
#include "gdb/gdb_server.hpp"

namespace emulator {

class gdb_target final : public emu::gdb::debug_target {
  public:
    // The run ends at end, or where something stops the core (--after-listing, --after-fatal);
    // status gives the run's exit status as it stands. A model that fails ends the run, its
    // reason put in failure.
    gdb_target(emu::discovery_board& board, emu::instant end, std::function<int()> status,
               std::optional<std::string>& failure);

    std::uint64_t read_register(std::size_t number) override;
    void write_register(std::size_t number, std::uint64_t value) override;
    std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> bytes) override;
    std::size_t write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    void insert_breakpoint(std::uint32_t address) override;
    void remove_breakpoint(std::uint32_t address) override;
    void insert_watchpoint(std::uint32_t address, std::uint32_t length,
                           emu::gdb::watch_kind kind) override;
    void remove_watchpoint(std::uint32_t address, std::uint32_t length,
                           emu::gdb::watch_kind kind) override;
    std::optional<emu::gdb::stop_reason> run_slice() override;
    emu::gdb::stop_reason step() override;
    // reset, time, fail KIND, press [WIDTH_US]; anything else lists them.
    std::string monitor(std::string_view command) override;
    void kill() override;
    std::string memory_map() override;
    std::string flash_erase(std::uint32_t address, std::uint32_t length) override;
    std::string flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    std::string flash_done() override;

  private:
    // Why the core stands where a run or a step left it; nothing if it may run on.
    std::optional<emu::gdb::stop_reason> why_stopped();
    emu::gdb::stop_reason ended();
    std::uint32_t core_register(unsigned regsel) const;
    std::string press(std::string_view width);

    emu::discovery_board& board_;
    emu::machine& core_;
    emu::instant end_;
    std::function<int()> status_;
    std::optional<std::string>& failure_;
    bool ended_ = false;
    emu::instant pressed_until_ = 0;  // the end of the last monitor press
    flash_loader loader_;
    bool lockup_reported_ = false;  // the core's lockup, told to gdb as a stop
};

// A server on the address --gdb names, or the reason it cannot be had.
std::variant<std::unique_ptr<emu::gdb::gdb_server>, std::string> listen_for_gdb(
    const std::string& address);

}  // namespace emulator
