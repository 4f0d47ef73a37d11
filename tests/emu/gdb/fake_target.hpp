#pragma once
// A target for the protocol's tests: registers and 64 KiB of memory at 0x2000'0000 in arrays,
// what it was asked recorded, and a run that stops where a test tells it to.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gdb/debug_target.hpp"
#include "gdb/target_description.hpp"

namespace gdb_test {

using emu::gdb::stop_reason;
using emu::gdb::watch_kind;

class fake_target : public emu::gdb::debug_target {
  public:
    static constexpr std::uint32_t memory_base = 0x2000'0000;

    fake_target() {
        for (std::size_t n = 0; n < registers.size(); ++n) {
            registers[n] = 0x0101'0101U * (n + 1);
        }
    }

    std::uint64_t read_register(std::size_t number) override { return registers.at(number); }
    void write_register(std::size_t number, std::uint64_t value) override {
        registers.at(number) = value;
    }
    std::size_t read_memory(std::uint32_t address, std::span<std::uint8_t> bytes) override {
        const std::size_t n = reachable(address, bytes.size());
        std::memcpy(bytes.data(), memory.data() + (address - memory_base), n);
        return n;
    }
    std::size_t write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
        const std::size_t n = reachable(address, bytes.size());
        std::memcpy(memory.data() + (address - memory_base), bytes.data(), n);
        return n;
    }
    void insert_breakpoint(std::uint32_t address) override {
        if (refuse_breakpoints) {
            throw std::runtime_error("no hook");
        }
        calls.push_back("Z " + hex(address));
    }
    void remove_breakpoint(std::uint32_t address) override { calls.push_back("z " + hex(address)); }
    void insert_watchpoint(std::uint32_t address, std::uint32_t length, watch_kind kind) override {
        calls.push_back("W " + hex(address) + " " + std::to_string(length) + " " + name(kind));
    }
    void remove_watchpoint(std::uint32_t address, std::uint32_t length, watch_kind kind) override {
        calls.push_back("w " + hex(address) + " " + std::to_string(length) + " " + name(kind));
    }
    // Stops once after stop_after slices; ends the run after end_after (every wait is bounded).
    std::optional<stop_reason> run_slice() override {
        ++slices;
        if (slices >= end_after) {
            return stop_reason{stop_reason::kind::exited, watch_kind::write, 0, exit_status};
        }
        if (stop_after && slices >= *stop_after) {
            stop_after.reset();
            return stop_reason{stop_reason::kind::breakpoint, watch_kind::write, 0x0800'0100};
        }
        return std::nullopt;
    }
    stop_reason step() override {
        ++steps;
        registers[15] += 2;
        return {stop_reason::kind::step};
    }
    std::string monitor(std::string_view command) override {
        calls.push_back("monitor " + std::string{command});
        return monitor_output;
    }
    void kill() override { calls.push_back("kill"); }
    std::string memory_map() override { return memory_map_xml; }
    std::string flash_erase(std::uint32_t address, std::uint32_t length) override {
        calls.push_back("erase " + hex(address) + " " + hex(length));
        return flash_refusal;
    }
    std::string flash_write(std::uint32_t address, std::span<const std::uint8_t> bytes) override {
        calls.push_back("flash " + hex(address) + " " +
                        std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return flash_refusal;
    }
    std::string flash_done() override {
        calls.push_back("flash done");
        return {};
    }

    std::array<std::uint64_t, 40> registers{};
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(64U << 10);
    std::vector<std::string> calls;
    std::string monitor_output;
    std::string memory_map_xml;  // empty: no memory map
    std::string flash_refusal;   // what the flash commands answer
    std::optional<std::uint64_t> stop_after;
    std::uint64_t end_after = 1'000'000;  // about a second of slices at most
    int exit_status = 0;
    // Set and read by a test while the server's thread serves.
    std::atomic<bool> refuse_breakpoints = false;
    std::atomic<std::uint64_t> slices = 0;
    int steps = 0;

  private:
    std::size_t reachable(std::uint32_t address, std::size_t length) const {
        if (address < memory_base || address - memory_base >= memory.size()) {
            return 0;
        }
        return std::min<std::size_t>(length, memory.size() - (address - memory_base));
    }
    static std::string hex(std::uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%x", value);
        return text;
    }
    static const char* name(watch_kind kind) {
        return kind == watch_kind::write ? "write" : kind == watch_kind::read ? "read" : "access";
    }
};

}  // namespace gdb_test
