#include "core/dbgmcu.hpp"

namespace emu {

namespace {

constexpr std::uint32_t idcode_offset = 0x00;
constexpr std::uint32_t cr = 0x04;
constexpr std::uint32_t apb1_fz = 0x08;
constexpr std::uint32_t apb2_fz = 0x0C;
// CR: DBG_SLEEP, DBG_STOP, DBG_STANDBY, TRACE_IOEN, TRACE_MODE.
constexpr std::uint32_t cr_writable = 0xE7;

}  // namespace

std::uint32_t dbgmcu::read(std::uint32_t offset, unsigned size) {
    std::uint32_t word = 0;
    switch (offset & ~3U) {
        case idcode_offset:
            word = idcode;
            break;
        case cr:
            word = cr_;
            break;
        case apb1_fz:
            word = apb1_fz_;
            break;
        case apb2_fz:
            word = apb2_fz_;
            break;
        default:
            break;
    }
    return lanes_of_word(word, offset, size);
}

void dbgmcu::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    switch (offset & ~3U) {
        case cr:
            cr_ = merge_into_word(cr_, offset, value, size) & cr_writable;
            break;
        case apb1_fz:
            apb1_fz_ = merge_into_word(apb1_fz_, offset, value, size);
            break;
        case apb2_fz:
            apb2_fz_ = merge_into_word(apb2_fz_, offset, value, size);
            break;
        default:
            break;  // IDCODE is read-only
    }
}

}  // namespace emu
