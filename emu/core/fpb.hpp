#pragma once
// The flash patch and breakpoint unit of the Cortex-M4 (ARMv7-M C1.11, FPB version 1): FP_CTRL
// with its KEY, FP_REMAP, six instruction comparators and two literal comparators on the code
// region (0x0000_0000..0x1FFF_FFFF), and the CoreSight identification registers. An enabled
// instruction comparator whose REPLACE asks for a breakpoint puts one on its lower halfword, its
// upper one, or both: the machine's breakpoints behind it halt the core there, or with halting
// debug off take the DebugMonitor or HardFault (core_debug.hpp). Remapping (REPLACE 0, and every
// literal comparator) keeps its registers but patches nothing: the core reads the code as it is.
// Only a power-on reset resets the unit: it lies in the debug domain.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "bus/peripheral.hpp"

namespace emu {

class fpb final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0xE000'2000;
    static constexpr std::uint32_t block_size = 0x1000;
    static constexpr unsigned code_comparators = 6;
    static constexpr unsigned literal_comparators = 2;

    // breakpoints_changed(addresses): the halfword addresses where the unit breaks now.
    explicit fpb(std::function<void(const std::vector<std::uint32_t>&)> breakpoints_changed);

    void power_on_reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    // The halfword addresses where the unit breaks, in comparator order.
    std::vector<std::uint32_t> breakpoints() const;

  private:
    void changed();

    std::function<void(const std::vector<std::uint32_t>&)> breakpoints_changed_;
    bool enabled_ = false;
    std::uint32_t remap_ = 0;
    std::array<std::uint32_t, code_comparators + literal_comparators> comparators_{};
};

}  // namespace emu
