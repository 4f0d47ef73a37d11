#pragma once
// The Cortex-M4's ROM table at 0xE00F_F000 (the Cortex-M4 TRM's table of its entries; ADIv5
// chapter 10, the class 1 ROM table): one entry for each debug component, its address as an
// offset from the table, 32-bit format and present; then the end marker, MEMTYPE (system memory
// on the bus) and the table's own identification.
//
// Also the ETM's block at 0xE004_1000, which the table lists: its identification registers
// answer, so that a debugger that walks the table finds the component; the ETM's trace is not
// modelled, its other registers read as zero and ignore writes.
#include <array>
#include <cstdint>

#include "bus/peripheral.hpp"

namespace emu {

class rom_table final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0xE00F'F000;
    static constexpr std::uint32_t block_size = 0x1000;
    // SCS, DWT, FPB, ITM, TPIU, ETM, in that order, then 0.
    static constexpr std::array<std::uint32_t, 6> entries{0xFFF0'F003, 0xFFF0'2003, 0xFFF0'3003,
                                                          0xFFF0'1003, 0xFFF4'1003, 0xFFF4'2003};

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t, std::uint32_t, unsigned) override {}
};

class etm_identification final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0xE004'1000;
    static constexpr std::uint32_t block_size = 0x1000;

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t, std::uint32_t, unsigned) override {}
};

}  // namespace emu
