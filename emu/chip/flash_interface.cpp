#include "chip/flash_interface.hpp"

#include <string>

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t acr = 0x00;
constexpr std::uint32_t sr = 0x0C;
constexpr std::uint32_t cr = 0x10;
constexpr std::uint32_t optcr = 0x14;
// LATENCY[3:0], PRFTEN 8, ICEN 9, DCEN 10; ICRST 11 and DCRST 12 act and read as zero.
constexpr std::uint32_t acr_writable = 0x70FU;
constexpr unsigned icen = 9;
constexpr unsigned dcen = 10;
constexpr unsigned icrst = 11;
constexpr unsigned dcrst = 12;
constexpr std::uint32_t cr_at_reset = 0x8000'0000;  // LOCK
constexpr std::uint32_t optcr_at_reset = 0x0FFF'AAED;

}  // namespace

void flash_interface::reset() {
    acr_ = 0;
    cr_ = cr_at_reset;
    sr_ = 0;
    optcr_ = optcr_at_reset;
    check_latency();
}

void flash_interface::check_latency() {
    const std::uint64_t hz = hclk_hz_();
    const unsigned needed = wait_states_needed(hz);
    if (wait_states() >= needed) {
        core_.on_next_flash_fetch({});
        return;
    }
    core_.on_next_flash_fetch([this, hz, needed] {
        complaints_.add("fetched from flash at " + std::to_string(hz / 1'000'000) +
                        " MHz HCLK with " + std::to_string(wait_states()) + " wait states, " +
                        std::to_string(needed) + " needed");
    });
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
    if ((offset & ~3U) != acr) {
        return;
    }
    const std::uint32_t v = merge_into_word(acr_, offset, value, size);
    // A cache may be reset only while it is disabled (RM0090 3.9.1, ICRST and DCRST).
    if (is_set(v, icrst) && is_set(acr_, icen)) {
        complaints_.add("reset the flash instruction cache while it was enabled");
    }
    if (is_set(v, dcrst) && is_set(acr_, dcen)) {
        complaints_.add("reset the flash data cache while it was enabled");
    }
    acr_ = v & acr_writable;
    check_latency();
}

}  // namespace emu
