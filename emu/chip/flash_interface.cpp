#include "chip/flash_interface.hpp"

namespace emu {

namespace {

constexpr std::uint32_t acr = 0x00;
constexpr std::uint32_t sr = 0x0C;
constexpr std::uint32_t cr = 0x10;
constexpr std::uint32_t optcr = 0x14;
// LATENCY[3:0], PRFTEN 8, ICEN 9, DCEN 10; ICRST 11 and DCRST 12 act and read as zero.
constexpr std::uint32_t acr_writable = 0x70FU;
constexpr std::uint32_t cr_at_reset = 0x8000'0000;  // LOCK
constexpr std::uint32_t optcr_at_reset = 0x0FFF'AAED;

}  // namespace

void flash_interface::reset() {
    acr_ = 0;
    cr_ = cr_at_reset;
    sr_ = 0;
    optcr_ = optcr_at_reset;
}

std::uint32_t flash_interface::read(std::uint32_t offset, unsigned size) {
    std::uint32_t value = 0;
    switch (offset & ~3U) {
        case acr:
            value = acr_;
            break;
        case sr:
            value = sr_;
            break;
        case cr:
            value = cr_;
            break;
        case optcr:
            value = optcr_;
            break;
        default:
            break;
    }
    return lanes_of_word(value, offset, size);
}

void flash_interface::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    // Programming is not modelled: the keys, SR and CR keep their values.
    if ((offset & ~3U) == acr) {
        acr_ = merge_into_word(acr_, offset, value, size) & acr_writable;
    }
}

}  // namespace emu
