#include "core/trap_sites.hpp"

#include <cstring>

#include "core/thumb_instructions.hpp"

namespace emu {

namespace {

// Most of a flash holds no image: a test of eight bytes at once passes over it (the scan at each
// start took 2 ms for 2 MB, most of it erased).
bool erased_word(std::span<const std::uint8_t, 8> eight) {
    std::uint64_t word = 0;
    std::memcpy(&word, eight.data(), sizeof word);
    return word == ~std::uint64_t{0};
}

}  // namespace

trap_sites trap_sites::find(std::span<const std::uint8_t> flash, std::uint32_t base) {
    const auto halfword = [flash](std::size_t at) {
        return static_cast<std::uint16_t>(flash[at] | flash[at + 1] << 8);
    };
    trap_sites sites;
    for (std::size_t at = 0; at + 4 <= flash.size(); at += 2) {
        if (at + 8 <= flash.size() && erased_word(flash.subspan(at).first<8>())) {
            at += 6;  // four erased halfwords, passed over below each on its own
            continue;
        }
        const std::uint16_t first = halfword(at);
        if (first == 0xFFFFU) {
            continue;  // erased flash, or the second half of what nothing traps
        }
        const std::uint16_t second = halfword(at + 2);
        const auto address = static_cast<std::uint32_t>(base + at);
        if (thumb::is_yield_or_wfe(first, second)) {
            (sites.hints_hooked.size() < max_hooks ? sites.hints_hooked : sites.hints_stopped_at)
                .push_back(address);
            continue;
        }
        if (thumb::is_wfi(first, second)) {
            if (sites.waits_hooked.size() < max_hooks &&
                !thumb::may_be_in_it_block(static_cast<std::uint32_t>(at), halfword)) {
                sites.waits_hooked.push_back(address);
            }
            continue;
        }
        if (!thumb::starts_32bit(first)) {
            continue;
        }
        if (thumb::is_floating_point(first, second)) {
            sites.floating_point.push_back(address);
            continue;
        }
        if (!thumb::as_divide(first, second)) {
            continue;
        }
        if (thumb::may_be_in_it_block(static_cast<std::uint32_t>(at), halfword) ||
            sites.divides_hooked.size() == max_hooks) {
            sites.divides_stopped_at.push_back(address);
        } else {
            sites.divides_hooked.push_back(address);
        }
    }
    return sites;
}

}  // namespace emu
