#include "core/trap_sites.hpp"

#include "core/thumb_instructions.hpp"

namespace emu {

namespace {

// An IT block holds at most four instructions after the IT (A7.7.38): a divide that is the
// fourth after three 32-bit ones lies 14 bytes after it.
constexpr std::uint32_t it_reach = 14;

}  // namespace

trap_sites trap_sites::find(std::span<const std::uint8_t> flash, std::uint32_t base) {
    const auto halfword = [flash](std::size_t at) {
        return static_cast<std::uint16_t>(flash[at] | flash[at + 1] << 8);
    };
    trap_sites sites;
    for (std::size_t at = 0; at + 4 <= flash.size(); at += 2) {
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
        bool after_it = false;
        for (std::size_t back = 2; back <= it_reach && back <= at; back += 2) {
            after_it = after_it || thumb::is_it(halfword(at - back));
        }
        if (after_it || sites.divides_hooked.size() == max_hooks) {
            sites.divides_stopped_at.push_back(address);
        } else {
            sites.divides_hooked.push_back(address);
        }
    }
    return sites;
}

}  // namespace emu
