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

// The registers of the target description, in its order: r0..r15, xpsr, msp and psp are DCRSR's
// REGSEL 0..18; primask, basepri, faultmask and control the bytes of its packed REGSEL 20 (their
// shift in it).
constexpr std::size_t first_packed = 19;
constexpr std::array<unsigned, 4> packed_shifts{0, 8, 16, 24};
// d0..d15, each the pair s(2k), s(2k + 1), the lower word first (ARMv7-M A2.5.2); then FPSCR.
constexpr std::size_t first_double = first_packed + packed_shifts.size();
constexpr std::size_t double_count = 16;
constexpr std::size_t fpscr_number = first_double + double_count;
constexpr std::size_t register_count = fpscr_number + 1;

// The virtual time of the slices between which the server looks for gdb's interrupt: some 20 us
// of wall time at the emulator's usual speed.
constexpr emu::duration slice = emu::milliseconds(2);
// The longest a step waits for what wakes a sleeping core: past it the step ends with the core
// still asleep (the image's idle waits last a kernel tick, 1 ms).
constexpr emu::duration longest_step_wait = emu::milliseconds(1000);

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
    // gdb finds the core halted, as a debugger that halted it (C_DEBUGEN, C_HALT).
    core_.debug().halt();
}

std::uint32_t gdb_target::core_register(unsigned regsel) const {
    return core_.debug().read_core_register(regsel).value_or(0);
}

std::uint64_t gdb_target::read_register(std::size_t number) {
    if (number < first_packed) {
        return core_register(static_cast<unsigned>(number));
    }
    if (number < first_double) {
        return core_register(emu::core_register::special) >>
                   packed_shifts.at(number - first_packed) &
               0xFFU;
    }
    if (number < fpscr_number) {
        const auto low = emu::core_register::s0 + 2 * static_cast<unsigned>(number - first_double);
        return std::uint64_t{core_register(low)} | std::uint64_t{core_register(low + 1)} << 32;
    }
    return number == fpscr_number ? core_register(emu::core_register::fpscr) : 0;
}

void gdb_target::write_register(std::size_t number, std::uint64_t value) {
    emu::core_debug& debug = core_.debug();
    const auto word = static_cast<std::uint32_t>(value);
    if (number < first_packed) {
        debug.write_core_register(static_cast<unsigned>(number), word);
    } else if (number < first_double) {
        const unsigned shift = packed_shifts.at(number - first_packed);
        const std::uint32_t packed = core_register(emu::core_register::special);
        debug.write_core_register(emu::core_register::special,
                                  (packed & ~(0xFFU << shift)) | (word & 0xFFU) << shift);
    } else if (number < fpscr_number) {
        const auto low = emu::core_register::s0 + 2 * static_cast<unsigned>(number - first_double);
        debug.write_core_register(low, word);
        debug.write_core_register(low + 1, static_cast<std::uint32_t>(value >> 32));
    } else if (number == fpscr_number) {
        debug.write_core_register(emu::core_register::fpscr, word);
    }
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
    // The core runs for the slice and is halted again after it, so that whenever gdb can look
    // (an interrupt comes between slices), the core debug model shows it halted.
    try {
        core_.debug().resume();
        core_.run_until(std::min(core_.now() + slice, end_));
    } catch (const std::exception& e) {
        failure_ = e.what();
        ended_ = true;
    }
    const bool halted_itself = core_.debug().halted();
    core_.debug().halt();
    std::optional<stop_reason> stop = why_stopped();
    if (!stop && halted_itself) {
        stop = stop_reason{stop_reason::kind::halted};  // a vector catch, or the image's own halt
    }
    return stop;
}

stop_reason gdb_target::step() {
    if (!ended_) {
        try {
            // C_STEP; a sleeping core waits a bounded time for what wakes it, then the step ends
            // with it still asleep. A locked-up core stays locked up.
            core_.debug().halt();
            core_.debug().step();
            core_.run_until(std::min(core_.now() + longest_step_wait, end_));
            core_.debug().halt();
        } catch (const std::exception& e) {
            failure_ = e.what();
            ended_ = true;
        }
    }
    if (!ended_ && core_.state() == emu::core_state::locked_up) {
        lockup_reported_ = true;
        return stop_reason{stop_reason::kind::locked_up};
    }
    return why_stopped().value_or(stop_reason{stop_reason::kind::step});
}

std::optional<stop_reason> gdb_target::why_stopped() {
    if (ended_ || core_.stopped() || core_.now() >= end_) {
        return ended();
    }
    // A lockup is a stop once, when it comes; continued, the core stays locked up while time
    // goes on, until the watchdog or a reset ends it.
    if (core_.state() != emu::core_state::locked_up) {
        lockup_reported_ = false;
    } else if (!lockup_reported_) {
        lockup_reported_ = true;
        return stop_reason{stop_reason::kind::locked_up};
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
        core_.debug().halt();  // the core waits at the reset vector, as gdb expects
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
