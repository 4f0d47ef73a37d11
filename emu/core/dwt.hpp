#pragma once
// The data watchpoint and trace unit, as far as a trace needs it (ARMv7-M C1.8): DWT_CTRL with its
// read-only NUMCOMP (four comparators on the Cortex-M4), and the cycle counter DWT_CYCCNT, which
// counts the processor's clock cycles, asleep too, while CYCCNTENA and DEMCR.TRCENA are set, and
// wraps at 32 bits. The comparators, the other counters, PC sampling and the event and exception
// trace packets are not modelled: their registers keep what is written and do nothing.
//
// Without TRCENA the unit's registers read UNKNOWN values (C1.6.5): the model reads 0 and
// complains, since an image that looks at them then relies on nothing; writes are ignored, as
// the architecture allows. Only a power-on reset resets the unit: it lies in the debug domain.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "bus/peripheral.hpp"

namespace emu {

class dwt final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0xE000'1000;
    static constexpr std::uint32_t block_size = 0x1000;
    static constexpr std::uint32_t cyccntena = 1U << 0;

    // trace_enabled(): DEMCR.TRCENA; core_cycles(): the processor's cycles since power-up;
    // complain(what): a complaint of the image's doing.
    dwt(std::function<bool()> trace_enabled, std::function<std::uint64_t()> core_cycles,
        std::function<void(const std::string&)> complain);

    void power_on_reset();
    // DEMCR was written: TRCENA may have started or stopped the counter.
    void trace_enable_changed();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    std::uint32_t cycle_count() const;

  private:
    bool counting() const;
    // The count from now on starts at value.
    void anchor(std::uint32_t value);

    std::function<bool()> trace_enabled_;
    std::function<std::uint64_t()> core_cycles_;
    std::function<void(const std::string&)> complain_;
    std::uint32_t ctrl_ = 0;
    bool counted_ = false;  // counting() at the anchor
    std::uint32_t anchor_value_ = 0;
    std::uint64_t anchor_cycles_ = 0;
    // COMP, MASK and FUNCTION of each comparator.
    std::array<std::uint32_t, 12> comparators_{};
};

}  // namespace emu
