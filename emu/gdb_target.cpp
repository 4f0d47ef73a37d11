#include "gdb_target.hpp"

#include <array>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "fault_injection.hpp"
#include "gdb/target_description.hpp"
#include "live/serve_address.hpp"
#include "scenario/number_text.hpp"
#include "scenario/presses.hpp"

namespace emulator {

namespace {

using emu::gdb::stop_reason;

// The registers of the target description, in its order, up to the floating-point file.
constexpr std::array<int, 23> core_registers{
    UC_ARM_REG_R0,      UC_ARM_REG_R1,        UC_ARM_REG_R2,     UC_ARM_REG_R3,  UC_ARM_REG_R4,
    UC_ARM_REG_R5,      UC_ARM_REG_R6,        UC_ARM_REG_R7,     UC_ARM_REG_R8,  UC_ARM_REG_R9,
    UC_ARM_REG_R10,     UC_ARM_REG_R11,       UC_ARM_REG_R12,    UC_ARM_REG_SP,  UC_ARM_REG_LR,
    UC_ARM_REG_PC,      UC_ARM_REG_XPSR,      UC_ARM_REG_MSP,    UC_ARM_REG_PSP, UC_ARM_REG_PRIMASK,
    UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL};
using emu::gdb::pc_number;
constexpr std::size_t xpsr_number = 16;
// d0..d15, each the pair s(2k), s(2k + 1), the lower word first (ARMv7-M A2.5.2); then FPSCR.
constexpr std::size_t first_double = core_registers.size();
constexpr std::size_t double_count = 16;
constexpr std::size_t fpscr_number = first_double + double_count;
constexpr std::size_t register_count = fpscr_number + 1;

constexpr std::uint32_t ipsr_bits = 0x1FF;  // xPSR[8:0], the exception number (B1.4.2)

// The virtual time of the slices between which the server looks for gdb's interrupt: some 20 us
// of wall time at the emulator's usual speed.
constexpr emu::duration slice = emu::milliseconds(2);

// A press from `monitor press` holds PA0 high as long as --press's would.
constexpr auto default_press_us = static_cast<std::uint64_t>(scenario::default_press_width_us);
constexpr auto longest_press_us = static_cast<std::uint64_t>(scenario::max_press_width_us);

constexpr unsigned port_a = 0;
constexpr unsigned button_pin = 0;

std::string microseconds_text(emu::instant t) {
    constexpr std::uint64_t per_us = emu::microseconds(1);
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%03llu us", static_cast<unsigned long long>(t / per_us),
                  static_cast<unsigned long long>(t % per_us * 1000 / per_us));
    return text;
}

const char* const usage =
    "monitor commands:\n"
    "  reset            a system reset; the core stands at the reset vector\n"
    "  time             the board's time since power-up\n"
    "  fail KIND        a fault put in now, as --fail KIND@MS would\n"
    "  press [WIDTH_US] the user button pressed from now on (100000 us without a width)\n";

}  // namespace

gdb_target::gdb_target(emu::discovery_board& board, emu::instant end, std::function<int()> status,
                       std::optional<std::string>& failure)
    : board_{board},
      core_{board.core()},
      end_{end},
      status_{std::move(status)},
      failure_{failure},
      loader_{board} {
    if (emu::gdb::registers().size() != register_count) {
        throw std::logic_error("the target description and the core's registers disagree");
    }
}

std::uint64_t gdb_target::read_register(std::size_t number) {
    if (number < first_double) {
        return core_.reg(core_registers.at(number));
    }
    if (number < fpscr_number) {
        const int low = UC_ARM_REG_S0 + 2 * static_cast<int>(number - first_double);
        return std::uint64_t{core_.reg(low)} | std::uint64_t{core_.reg(low + 1)} << 32;
    }
    return number == fpscr_number ? core_.reg(UC_ARM_REG_FPSCR) : 0;
}

void gdb_target::write_register(std::size_t number, std::uint64_t value) {
    const auto word = static_cast<std::uint32_t>(value);
    if (number == pc_number) {
        core_.set_reg(UC_ARM_REG_PC, word | 1U);  // the core runs Thumb code only
    } else if (number == xpsr_number) {
        // IPSR is the exception the core is in: a debugger cannot move it elsewhere.
        core_.set_reg(UC_ARM_REG_XPSR,
                      (word & ~ipsr_bits) | (core_.reg(UC_ARM_REG_XPSR) & ipsr_bits));
    } else if (number < first_double) {
        core_.set_reg(core_registers.at(number), word);
    } else if (number < fpscr_number) {
        const int low = UC_ARM_REG_S0 + 2 * static_cast<int>(number - first_double);
        core_.set_reg(low, word);
        core_.set_reg(low + 1, static_cast<std::uint32_t>(value >> 32));
    } else if (number == fpscr_number) {
        core_.set_reg(UC_ARM_REG_FPSCR, word);
    }
    core_.registers_changed();
}

std::size_t gdb_target::read_memory(std::uint32_t address, std::span<std::uint8_t> bytes) {
    return core_.bus().debug_read(address, bytes);
}

std::size_t gdb_target::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    // gdb's memory packets stop at flash: load programs it through the flash commands.
    std::size_t before_flash = 0;
    while (before_flash < bytes.size() &&
           !core_.bus().programmable(address + static_cast<std::uint32_t>(before_flash), 1)) {
        ++before_flash;
    }
    return core_.bus().debug_write(address, bytes.first(before_flash));
}

std::string gdb_target::memory_map() {
    return memory_map_xml();
}

namespace {

// gdb shows no reason for a failed flash command: it is said here.
std::string reported(std::string why) {
    if (!why.empty()) {
        std::cerr << "sevrin-emu: gdb's load into flash failed: " << why << '\n';
    }
    return why;
}

}  // namespace

std::string gdb_target::flash_erase(std::uint32_t address, std::uint32_t length) {
    return reported(loader_.erase(address, length));
}

std::string gdb_target::flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    return reported(loader_.write(address, bytes));
}

std::string gdb_target::flash_done() {
    return reported(loader_.done());
}

void gdb_target::insert_breakpoint(std::uint32_t address) {
    core_.insert_breakpoint(address);
}

void gdb_target::remove_breakpoint(std::uint32_t address) {
    core_.remove_breakpoint(address);
}

namespace {

emu::machine::watch_kind core_kind(emu::gdb::watch_kind kind) {
    switch (kind) {
        case emu::gdb::watch_kind::write:
            return emu::machine::watch_kind::write;
        case emu::gdb::watch_kind::read:
            return emu::machine::watch_kind::read;
        case emu::gdb::watch_kind::access:
            break;
    }
    return emu::machine::watch_kind::access;
}

emu::gdb::watch_kind gdb_kind(emu::machine::watch_kind kind) {
    switch (kind) {
        case emu::machine::watch_kind::write:
            return emu::gdb::watch_kind::write;
        case emu::machine::watch_kind::read:
            return emu::gdb::watch_kind::read;
        case emu::machine::watch_kind::access:
            break;
    }
    return emu::gdb::watch_kind::access;
}

}  // namespace

void gdb_target::insert_watchpoint(std::uint32_t address, std::uint32_t length,
                                   emu::gdb::watch_kind kind) {
    core_.insert_watchpoint(address, length, core_kind(kind));
}

void gdb_target::remove_watchpoint(std::uint32_t address, std::uint32_t length,
                                   emu::gdb::watch_kind kind) {
    core_.remove_watchpoint(address, length, core_kind(kind));
}

std::optional<stop_reason> gdb_target::run_slice() {
    if (ended_) {
        return ended();
    }
    try {
        core_.run_until(std::min(core_.now() + slice, end_));
    } catch (const std::exception& e) {
        failure_ = e.what();
        ended_ = true;
    }
    return why_stopped();
}

stop_reason gdb_target::step() {
    if (!ended_) {
        try {
            core_.step(end_);
        } catch (const std::exception& e) {
            failure_ = e.what();
            ended_ = true;
        }
    }
    return why_stopped().value_or(stop_reason{stop_reason::kind::step});
}

std::optional<stop_reason> gdb_target::why_stopped() {
    if (ended_ || core_.stopped() || core_.now() >= end_) {
        return ended();
    }
    if (const auto& hit = core_.debug_stopped()) {
        if (hit->watchpoint) {
            return stop_reason{stop_reason::kind::watchpoint, gdb_kind(hit->kind), hit->address};
        }
        return stop_reason{stop_reason::kind::breakpoint, emu::gdb::watch_kind::write,
                           hit->address};
    }
    return std::nullopt;
}

stop_reason gdb_target::ended() {
    ended_ = true;
    return {stop_reason::kind::exited, emu::gdb::watch_kind::write, 0, status_()};
}

void gdb_target::kill() {
    ended_ = true;
}

std::string gdb_target::monitor(std::string_view command) {
    const auto space = command.find(' ');
    const std::string_view verb = command.substr(0, space);
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view{} : command.substr(space + 1);
    if (verb == "reset" && argument.empty()) {
        core_.reset_now(emu::reset_cause::software);
        char pc[16];
        std::snprintf(pc, sizeof pc, "0x%08x", core_.reg(UC_ARM_REG_PC));
        return std::string{"reset: the core stands at the reset vector, "} + pc + "\n";
    }
    if (verb == "time" && argument.empty()) {
        return microseconds_text(core_.now()) + " since power-up\n";
    }
    if (verb == "fail" && !argument.empty()) {
        const std::optional<fault_kind> kind = fault_named(argument);
        if (!kind) {
            return "fail: no fault '" + std::string{argument} + "': one of " + fault_names_text() +
                   "\n";
        }
        put_in(board_, *kind);
        return "fault " + std::string{argument} + " put in at " + microseconds_text(core_.now()) +
               "\n";
    }
    if (verb == "press") {
        return press(argument);
    }
    return usage;
}

std::string gdb_target::press(std::string_view width) {
    const std::optional<std::uint64_t> us =
        width.empty() ? std::optional{default_press_us} : scenario::parse_whole_number(width);
    if (!us || *us < 1 || *us > longest_press_us) {
        return "press: the width is a whole number of microseconds in 1.." +
               std::to_string(longest_press_us) + "\n";
    }
    // A press given while the core stood still has not reached the pin yet.
    const emu::instant from = core_.now();
    if (board_.port(port_a).level(button_pin) || from < pressed_until_) {
        return "press: the button is still down\n";
    }
    pressed_until_ = from + emu::microseconds(*us);
    board_.schedule_press(from, pressed_until_);
    return "press: PA0 high from " + microseconds_text(from) + " for " + std::to_string(*us) +
           " us\n";
}

std::variant<std::unique_ptr<emu::gdb::gdb_server>, std::string> listen_for_gdb(
    const std::string& address) {
    const auto parsed = live::parse_serve_address(address);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        return *reason;
    }
    const auto& where = std::get<live::serve_address>(parsed);
    return emu::gdb::gdb_server::listen(where.host, where.port);
}

}  // namespace emulator
