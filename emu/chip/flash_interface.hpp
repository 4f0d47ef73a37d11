#pragma once
// The flash interface's access control (RM0090 3.9): wait states, prefetch and caches. The
// latency reads back as written; too few wait states for the core clock are recorded as a
// complaint, since silicon would then read flash wrongly.
#include <cstdint>
#include <functional>

#include "bus/peripheral.hpp"

namespace emu {

class flash_interface final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4002'3C00;
    static constexpr std::uint32_t block_size = 0x400;

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    unsigned wait_states() const { return acr_ & 0xFU; }
    // The fewest wait states for hclk at 2.7..3.6 V (RM0090 table 11: 30 MHz a state).
    static unsigned wait_states_needed(std::uint64_t hclk_hz) {
        return static_cast<unsigned>((hclk_hz - 1) / 30'000'000);
    }

  private:
    std::uint32_t acr_ = 0;
    std::uint32_t cr_ = 0;
    std::uint32_t sr_ = 0;
    std::uint32_t optcr_ = 0;
};

}  // namespace emu
