#pragma once
// A core that runs a few hand-assembled Thumb instructions from flash (their encodings written
// out from ARMv7-M A7.7), with a vector table at 0 whose every handler spins on a branch to
// itself: a test sees which handler the core ended in and what it stacked on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#include "core/machine.hpp"

namespace emu_test {

namespace thumb {
constexpr std::uint16_t branch_self = 0xE7FE;  // B .
constexpr std::uint16_t nop = 0xBF00;
constexpr std::uint16_t udf = 0xDE00;  // UDF #0
constexpr std::uint16_t bx(unsigned rm) {
    return static_cast<std::uint16_t>(0x4700U | rm << 3);
}
constexpr std::uint16_t movs(unsigned rd, unsigned imm8) {
    return static_cast<std::uint16_t>(0x2000U | rd << 8 | imm8);
}
// LDR Rt, [PC, #4 * words] (T1): a literal `words` words after the word-aligned PC + 4.
constexpr std::uint16_t ldr_literal(unsigned rt, unsigned words) {
    return static_cast<std::uint16_t>(0x4800U | rt << 8 | words);
}
// LDR Rt, [Rn] (T1)
constexpr std::uint16_t ldr(unsigned rt, unsigned rn) {
    return static_cast<std::uint16_t>(0x6800U | rn << 3 | rt);
}
// A 32-bit literal in the code: its low halfword first.
constexpr std::uint16_t low(std::uint32_t value) {
    return static_cast<std::uint16_t>(value);
}
constexpr std::uint16_t high(std::uint32_t value) {
    return static_cast<std::uint16_t>(value >> 16);
}
}  // namespace thumb

class core_program : public ::testing::Test {
  protected:
    static constexpr std::uint32_t flash = emu::memory_map::flash_base;
    static constexpr std::uint32_t handlers = flash + 0x400;  // exception n's at + 4n
    static constexpr std::uint32_t code_start = flash + 0x1000;
    static constexpr std::uint32_t sram = 0x2000'0000;
    static constexpr std::uint32_t ccm = 0x1000'0000;
    static constexpr std::uint32_t initial_sp = sram + 0x8000;
    static constexpr std::uint32_t shcsr = 0xD24;
    static constexpr std::uint32_t ccr = 0xD14;
    static constexpr std::uint32_t cpacr = 0xD88;
    static constexpr std::uint32_t all_faults_enabled = 7U << 16;  // MEM-, BUS-, USGFAULTENA

    static constexpr std::uint32_t handler(int number) {
        return handlers + 4 * static_cast<std::uint32_t>(number);
    }

    core_program() {
        core.bus().add_ram(sram, 192U << 10, true);
        core.bus().add_ram(ccm, 64U << 10, false);
        word_at(flash, initial_sp);
        for (int number = emu::exception::nmi; number < emu::exception_count; ++number) {
            vector(number, handler(number));
            code({thumb::branch_self}, handler(number));
        }
        vector(emu::exception::reset, code_start);
    }

    void word_at(std::uint32_t address, std::uint32_t value) {
        std::memcpy(core.bus().flash().data() + (address - flash), &value, sizeof value);
    }
    // The vector of an exception: a Thumb address unless thumb_bit is false.
    void vector(int number, std::uint32_t address, bool thumb_bit = true) {
        word_at(flash + 4 * static_cast<std::uint32_t>(number), address | (thumb_bit ? 1U : 0U));
    }
    void code(std::span<const std::uint16_t> halfwords, std::uint32_t at = code_start) {
        for (const std::uint16_t h : halfwords) {
            std::memcpy(core.bus().flash().data() + (at - flash), &h, sizeof h);
            at += 2;
        }
    }
    void code(std::initializer_list<std::uint16_t> halfwords, std::uint32_t at = code_start) {
        code(std::span{halfwords.begin(), halfwords.size()}, at);
    }
    // A word as the core reads it, wherever it is mapped.
    std::uint32_t read_word(std::uint32_t address) const {
        std::uint32_t value = 0;
        core.read_memory(address, &value, sizeof value);
        return value;
    }
    // From reset, as a reset handler would set the core up: faults enabled (SHCSR) unless not.
    void start(bool faults_enabled = true) {
        core.power_up();
        if (faults_enabled) {
            core.scs().write(shcsr, all_faults_enabled, 4);
        }
    }
    void run(emu::duration d = emu::microseconds(20)) { core.run_until(core.now() + d); }

    // The frame the core stacked on its last exception entry: R0..R3, R12, LR, the return
    // address, xPSR.
    std::uint32_t stacked(unsigned word) const {
        std::uint32_t value = 0;
        core.read_memory(core.reg(UC_ARM_REG_MSP) + 4 * word, &value, sizeof value);
        return value;
    }
    std::uint32_t stacked_pc() const { return stacked(6); }
    std::uint32_t cfsr() { return core.scs().scb.cfsr; }

    emu::machine core;
};

}  // namespace emu_test
