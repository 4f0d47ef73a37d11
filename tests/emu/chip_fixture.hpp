#pragma once
// A core with the chip's clock controller at power-up (SYSCLK, AHB and APB on HSI at 16 MHz),
// for the models that take the machine and the clocks. Time passes with the core asleep.
#include <gtest/gtest.h>

#include <cstdint>

#include "bus/peripheral.hpp"
#include "chip/rcc.hpp"
#include "core/machine.hpp"

namespace emu_test {

inline std::uint32_t read_register(emu::peripheral& p, std::uint32_t offset) {
    return p.read(offset, 4);
}
inline void write_register(emu::peripheral& p, std::uint32_t offset, std::uint32_t value) {
    p.write(offset, value, 4);
}

class chip_test : public ::testing::Test {
  protected:
    static constexpr std::uint32_t sram_base = 0x2000'0000;
    static constexpr std::uint32_t sram_size = 192U << 10;
    static constexpr std::uint32_t ccm_base = 0x1000'0000;
    static constexpr std::uint32_t ccm_size = 64U << 10;

    chip_test() { clocks.reset(emu::reset_cause::power_up); }

    // SRAM reached by the bus masters, and CCM reached by the core only, as on the chip.
    void add_memory() {
        core.bus().add_ram(sram_base, sram_size, true);
        core.bus().add_ram(ccm_base, ccm_size, false);
    }
    void wait(emu::duration d) { core.sleep_until(core.now() + d); }
    void wait_until(emu::instant t) { core.sleep_until(t); }

    emu::machine core;
    emu::rcc clocks{core};
};

}  // namespace emu_test
