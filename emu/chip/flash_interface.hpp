#pragma once
// The flash interface's access control (RM0090 3.5, 3.9.1): wait states, prefetch and the
// ART accelerator's caches. The latency reads back as written. Too few wait states for HCLK
// while the core fetches from flash is a complaint, since silicon would then read flash
// wrongly; so is a cache reset while that cache is enabled.
#include <cstdint>
#include <functional>

#include "bus/peripheral.hpp"
#include "chip/complaints.hpp"
#include "core/machine.hpp"

namespace emu {

class flash_interface final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4002'3C00;
    static constexpr std::uint32_t block_size = 0x400;

    // hclk_hz(): the AHB clock now, which the flash is read at.
    flash_interface(machine& core, std::function<std::uint64_t()> hclk_hz, complaints& notes)
        : core_{core}, hclk_hz_{std::move(hclk_hz)}, complaints_{notes} {}

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    // HCLK may have changed.
    void clock_changed() { check_latency(); }

    unsigned wait_states() const { return acr_ & 0xFU; }
    // The fewest wait states for hclk at 2.7..3.6 V, the board's 3 V (RM0090 3.5.1, table 11:
    // one more for each 30 MHz, 5 at 150..180 MHz).
    static unsigned wait_states_needed(std::uint64_t hclk_hz) {
        return hclk_hz == 0 ? 0 : static_cast<unsigned>((hclk_hz - 1) / 30'000'000);
    }

  private:
    // Too few wait states are harmless until the core next fetches from flash: watched then.
    void check_latency();

    machine& core_;
    std::function<std::uint64_t()> hclk_hz_;
    complaints& complaints_;
    std::uint32_t acr_ = 0;
    std::uint32_t cr_ = 0;
    std::uint32_t sr_ = 0;
    std::uint32_t optcr_ = 0;
};

}  // namespace emu
