#include "core/dwt.hpp"

#include <algorithm>

namespace emu {

namespace {

constexpr std::uint32_t ctrl = 0x000;
constexpr std::uint32_t cyccnt = 0x004;
constexpr std::uint32_t first_comparator = 0x020;
constexpr std::uint32_t comparators_end = 0x060;  // four comparators, 16 bytes each
// NUMCOMP 4 in CTRL[31:28]; the event counters, the external trigger and trace packets present.
constexpr std::uint32_t ctrl_read_only = 4U << 28;
// The writable fields of CTRL: the event enables, EXCTRCENA, PCSAMPLENA, SYNCTAP, CYCTAP,
// POSTINIT, POSTPRESET, CYCCNTENA.
constexpr std::uint32_t ctrl_writable = 0x007F'1FFF;
constexpr unsigned comparator_count = 4;
constexpr std::uint32_t mask_bits = 0x1FU;
// FUNCTION's writable fields: FUNCTION, EMITRANGE, CYCMATCH, DATAVMATCH, DATAVSIZE, DATAVADDR0/1.
constexpr std::uint32_t function_writable = 0x000F'FDAFU;
constexpr std::uint32_t function_matched = 1U << 24;
constexpr std::uint32_t function_cycmatch = 1U << 7;
constexpr std::uint32_t function_datavmatch = 1U << 8;
constexpr std::uint32_t id_registers = 0xFD0;
// PID4..PID7, PID0..PID3, CID0..CID3 (C1.8, the CoreSight identification registers).
constexpr std::array<std::uint32_t, 12> identification{0x04, 0, 0,    0,    0x02, 0xB0,
                                                       0x3B, 0, 0x0D, 0xE0, 0x05, 0xB1};

}  // namespace

dwt::dwt(std::function<bool()> trace_enabled, std::function<std::uint64_t()> core_cycles,
         std::function<void(const std::string&)> complain)
    : trace_enabled_{std::move(trace_enabled)},
      core_cycles_{std::move(core_cycles)},
      complain_{std::move(complain)} {
    power_on_reset();
}

void dwt::power_on_reset() {
    ctrl_ = ctrl_read_only;
    comparators_ = {};
    comparators_changed();
    counted_ = false;
    anchor_value_ = 0;
    anchor_cycles_ = core_cycles_();
}

bool dwt::counting() const {
    return (ctrl_ & cyccntena) != 0 && trace_enabled_();
}

std::uint32_t dwt::cycle_count() const {
    if (!counted_) {
        return anchor_value_;
    }
    return anchor_value_ + static_cast<std::uint32_t>(core_cycles_() - anchor_cycles_);
}

void dwt::anchor(std::uint32_t value) {
    anchor_value_ = value;
    anchor_cycles_ = core_cycles_();
    counted_ = counting();
}

void dwt::trace_enable_changed() {
    anchor(cycle_count());
    comparators_changed();
}

dwt::watch dwt::watch_of(int comparator) const {
    const auto k = static_cast<std::size_t>(comparator);
    const std::uint32_t function = comparators_[3 * k + 2];
    if (!trace_enabled_() || (function & (function_cycmatch | function_datavmatch)) != 0) {
        return {};
    }
    const std::uint32_t mask = comparators_[3 * k + 1] & mask_bits;
    const std::uint64_t length = std::uint64_t{1} << mask;
    const std::uint32_t address = comparators_[3 * k] & ~static_cast<std::uint32_t>(length - 1);
    const auto size =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0x1'0000'0000U - address));
    switch (function & 0xFU) {
        case 5:
            return {address, size, watch_kind::read};
        case 6:
            return {address, size, watch_kind::write};
        case 7:
            return {address, size, watch_kind::access};
        default:
            return {};
    }
}

void dwt::comparators_changed() {
    for (int k = 0; k < static_cast<int>(comparator_count); ++k) {
        const watch now = watch_of(k);
        watch& before = watches_[static_cast<std::size_t>(k)];
        if (now.address != before.address || now.length != before.length ||
            now.kind != before.kind) {
            before = now;
            if (watch_changed_) {
                watch_changed_(k, now);
            }
        }
    }
}

void dwt::matched(int comparator) {
    comparators_[3 * static_cast<std::size_t>(comparator) + 2] |= function_matched;
}

std::uint32_t dwt::read(std::uint32_t offset, unsigned size) {
    if (!trace_enabled_()) {
        complain_("read the DWT while DEMCR.TRCENA was clear, when its registers read UNKNOWN");
        return 0;
    }
    const std::uint32_t word_offset = offset & ~3U;
    std::uint32_t word = 0;
    if (word_offset == ctrl) {
        word = ctrl_;
    } else if (word_offset == cyccnt) {
        word = cycle_count();
    } else if (word_offset >= first_comparator && word_offset < comparators_end) {
        const std::uint32_t index =
            (word_offset - first_comparator) / 16 * 3 + word_offset % 16 / 4;
        word = word_offset % 16 == 12 ? 0 : comparators_[index];
        if (word_offset % 16 == 8 && (offset & 3U) + size == 4) {
            comparators_[index] &= ~function_matched;  // MATCHED clears on a read of its byte
        }
    } else if (word_offset >= id_registers) {
        word = identification[(word_offset - id_registers) / 4];
    }
    return lanes_of_word(word, offset, size);
}

void dwt::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    if (!trace_enabled_()) {
        return;
    }
    const std::uint32_t word_offset = offset & ~3U;
    if (word_offset == ctrl) {
        const std::uint32_t count = cycle_count();
        ctrl_ = ctrl_read_only | (merge_into_word(ctrl_, offset, value, size) & ctrl_writable);
        anchor(count);
    } else if (word_offset == cyccnt) {
        anchor(merge_into_word(cycle_count(), offset, value, size));
    } else if (word_offset >= first_comparator && word_offset < comparators_end &&
               word_offset % 16 != 12) {
        std::uint32_t& r =
            comparators_[(word_offset - first_comparator) / 16 * 3 + word_offset % 16 / 4];
        const std::uint32_t merged = merge_into_word(r, offset, value, size);
        switch (word_offset % 16) {
            case 4:
                r = merged & mask_bits;
                break;
            case 8:
                r = (r & function_matched) | (merged & function_writable);
                break;
            default:
                r = merged;
                break;
        }
        comparators_changed();
    }
}

}  // namespace emu
