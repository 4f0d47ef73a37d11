/*
 * Keeps the registers of a breakpoint unit and turns its enabled code comparators into a list of
 * halfword addresses. A reset, a keyed control write or a comparator write rebuilds the whole list
 * and passes it to the callback, so the receiver gets the complete set each time, not a
 * difference. The remap address and the literal comparators are stored and read back but add
 * nothing to that list.
 */
#include "core/fpb.hpp"

namespace emu {

namespace {

constexpr std::uint32_t ctrl = 0x000;
constexpr std::uint32_t remap = 0x004;
constexpr std::uint32_t first_comparator = 0x008;
constexpr std::uint32_t comparators_end =
    first_comparator + 4 * (fpb::code_comparators + fpb::literal_comparators);
constexpr std::uint32_t id_registers = 0xFD0;
// PID4..PID7, PID0..PID3, CID0..CID3 of the Cortex-M4's FPB.
constexpr std::array<std::uint32_t, 12> identification{0x04, 0, 0,    0,    0x03, 0xB0,
                                                       0x2B, 0, 0x0D, 0xE0, 0x05, 0xB1};

constexpr std::uint32_t ctrl_enable = 1U << 0;
constexpr std::uint32_t ctrl_key = 1U << 1;  // a write without it is ignored
// NUM_CODE[3:0] in [7:4], NUM_LIT in [11:8]; NUM_CODE[6:4] and REV (version 1) zero.
constexpr std::uint32_t ctrl_read_only = fpb::code_comparators << 4 | fpb::literal_comparators << 8;
constexpr std::uint32_t remap_address = 0x1FFF'FFE0U;  // REMAP[28:5]
constexpr std::uint32_t remap_supported = 1U << 29;    // RMPSPT
constexpr std::uint32_t comp_enable = 1U << 0;
constexpr std::uint32_t comp_address = 0x1FFF'FFFCU;  // COMP[28:2]
constexpr unsigned replace_shift = 30;
constexpr std::uint32_t replace_lower = 1;  // a breakpoint on the lower halfword
constexpr std::uint32_t replace_upper = 2;  // on the upper one

}  // namespace

// The callback does not run here; its first call comes with a later reset or register write.
fpb::fpb(std::function<void(const std::vector<std::uint32_t>&)> breakpoints_changed)
    : breakpoints_changed_{std::move(breakpoints_changed)} {}

void fpb::power_on_reset() {
    enabled_ = false;
    remap_ = 0;
    comparators_ = {};
    // With the unit disabled the list is empty, which tells the receiver to drop what it had.
    changed();
}

std::uint32_t fpb::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    std::uint32_t word = 0;
    if (word_offset == ctrl) {
        word = ctrl_read_only | (enabled_ ? ctrl_enable : 0U);
    } else if (word_offset == remap) {
        word = remap_supported | remap_;
    } else if (word_offset >= first_comparator && word_offset < comparators_end) {
        word = comparators_[(word_offset - first_comparator) / 4];
    } else if (word_offset >= id_registers) {
        word = identification[(word_offset - id_registers) / 4];
    }
    return lanes_of_word(word, offset, size);
}

void fpb::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    // Starts from zero, not from the stored register as dwt::write does, so bytes outside a narrow
    // write do not keep their old contents.
    const std::uint32_t word = merge_into_word(0, offset, value, size);
    if (word_offset == ctrl) {
        if ((word & ctrl_key) != 0) {
            enabled_ = (word & ctrl_enable) != 0;
            changed();
        }
    } else if (word_offset == remap) {
        // No changed() here, since breakpoints() does not depend on the remap address.
        remap_ = word & remap_address;
    } else if (word_offset >= first_comparator && word_offset < comparators_end) {
        const std::uint32_t index = (word_offset - first_comparator) / 4;
        // A literal comparator only remaps: its REPLACE field is reserved.
        const std::uint32_t writable =
            comp_address | comp_enable | (index < code_comparators ? 3U << replace_shift : 0U);
        // Bits 1 and 29 are dropped: writing 0xFFFFFFFF to a code comparator stores 0xDFFFFFFD.
        comparators_[index] = word & writable;
        changed();
    }
}

std::vector<std::uint32_t> fpb::breakpoints() const {
    std::vector<std::uint32_t> addresses;
    // The comparators keep their contents while the unit is off, so enabling it again brings the
    // same addresses back.
    if (!enabled_) {
        return addresses;
    }
    for (unsigned k = 0; k < code_comparators; ++k) {
        const std::uint32_t comp = comparators_[k];
        const std::uint32_t replace = comp >> replace_shift;
        if ((comp & comp_enable) == 0) {
            continue;
        }
        // Two separate tests, because REPLACE 3 asks for both halfwords: 0xC8000101 yields
        // 0x08000100 and 0x08000102, while REPLACE 0 yields nothing. Comparators with equal
        // settings put the same address in the list twice.
        if ((replace & replace_lower) != 0) {
            addresses.push_back(comp & comp_address);
        }
        if ((replace & replace_upper) != 0) {
            addresses.push_back((comp & comp_address) + 2);
        }
    }
    return addresses;
}

void fpb::changed() {
    // Calling an empty std::function would throw, so a unit built without a callback just keeps
    // its registers.
    if (breakpoints_changed_) {
        breakpoints_changed_(breakpoints());
    }
}

}  // namespace emu
