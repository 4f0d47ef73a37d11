#pragma once
// A register block as the bus sees it: reads and writes at offsets within the block.
#include <cstdint>

namespace emu {

class peripheral {
  public:
    virtual ~peripheral() = default;
    // offset lies within the block; size is 1, 2 or 4 and the access is aligned to it.
    virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
    virtual void write(std::uint32_t offset, std::uint32_t value, unsigned size) = 0;
    // Whether the write just made was answered with a bus error (a wrong flash key); asked
    // once after each write.
    virtual bool refused_last_write() { return false; }
};

// A byte or halfword write merged into the 32-bit register that holds it.
constexpr std::uint32_t merge_into_word(std::uint32_t word, std::uint32_t offset,
                                        std::uint32_t value, unsigned size) {
    if (size >= 4) {
        return value;
    }
    const unsigned shift = 8U * (offset & 3U);
    const std::uint32_t lanes = (size == 1 ? 0xFFU : 0xFFFFU) << shift;
    return (word & ~lanes) | ((value << shift) & lanes);
}

// The lanes of a 32-bit register that a byte or halfword read returns.
constexpr std::uint32_t lanes_of_word(std::uint32_t word, std::uint32_t offset, unsigned size) {
    if (size >= 4) {
        return word;
    }
    const unsigned shift = 8U * (offset & 3U);
    return (word >> shift) & (size == 1 ? 0xFFU : 0xFFFFU);
}

}  // namespace emu
