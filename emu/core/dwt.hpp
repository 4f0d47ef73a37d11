#pragma once
// The data watchpoint and trace unit, as far as a trace and a debugger need it (ARMv7-M C1.8):
// DWT_CTRL with its read-only NUMCOMP (four comparators on the Cortex-M4), the cycle counter
// DWT_CYCCNT, which counts the processor's clock cycles, asleep too, while CYCCNTENA and
// DEMCR.TRCENA are set, and wraps at 32 bits, and the comparators' data address watchpoints:
// FUNCTION 5, 6 or 7 (read, write, either) on the 2^MASK bytes at COMP with its low MASK bits
// ignored, which set MATCHED (cleared by a read of FUNCTION) and are the machine's watchpoints,
// a debug event of core_debug. The other functions (PC match, data value and cycle count
// matches, trace packets), the other counters and PC sampling are not modelled: their registers
// keep what is written and do nothing.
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

    // What a comparator watches: length bytes from address (0: nothing), for accesses of a kind.
    enum class watch_kind { read, write, access };
    struct watch {
        std::uint32_t address = 0;
        std::uint32_t length = 0;
        watch_kind kind = watch_kind::access;
    };
    // watch_changed(comparator, what) runs whenever a comparator's watch changes.
    void on_watch_change(std::function<void(int, const watch&)> watch_changed) {
        watch_changed_ = std::move(watch_changed);
    }
    // A comparator's watchpoint matched an access.
    void matched(int comparator);
    watch watch_of(int comparator) const;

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
    void comparators_changed();

    // COMP, MASK and FUNCTION of each comparator.
    std::array<std::uint32_t, 12> comparators_{};
    std::function<void(int, const watch&)> watch_changed_;
    std::array<watch, 4> watches_{};
};

}  // namespace emu
