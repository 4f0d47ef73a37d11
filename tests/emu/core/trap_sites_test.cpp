// The scan of flash for the instructions the core traps: every halfword is looked at, erased
// flash (0xFF) passed over eight bytes at a time, so a site just after, inside or at the end of
// an erased run must be found all the same.
#include "core/trap_sites.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t base = 0x0800'0000;
constexpr std::uint16_t wfi = 0xBF30;
constexpr std::uint16_t sdiv_first = 0xFB91;  // SDIV r0, r1, r2
constexpr std::uint16_t sdiv_second = 0xF0F2;

void put(std::vector<std::uint8_t>& flash, std::size_t at, std::uint16_t halfword) {
    flash[at] = static_cast<std::uint8_t>(halfword);
    flash[at + 1] = static_cast<std::uint8_t>(halfword >> 8);
}

TEST(TrapSites, SitesAmongErasedFlashAreFoundAtEveryHalfwordOffset) {
    // Each offset puts the sites at another place of the eight-byte steps; the flash ends 4
    // bytes after the last halfword that may start a 32-bit instruction.
    for (std::size_t offset = 0; offset < 16; offset += 2) {
        std::vector<std::uint8_t> flash(64, 0xFF);
        const std::size_t wait = 8 + offset;
        const std::size_t divide = 26 + offset;
        const std::size_t last_wait = flash.size() - 4;
        put(flash, wait, wfi);
        put(flash, divide, sdiv_first);
        put(flash, divide + 2, sdiv_second);
        put(flash, last_wait, wfi);

        const emu::trap_sites sites = emu::trap_sites::find(flash, base);
        const std::vector<std::uint32_t> waits{base + static_cast<std::uint32_t>(wait),
                                               base + static_cast<std::uint32_t>(last_wait)};
        EXPECT_EQ(sites.waits_hooked, waits) << "offset " << offset;
        EXPECT_EQ(sites.divides_hooked,
                  std::vector<std::uint32_t>{base + static_cast<std::uint32_t>(divide)})
            << "offset " << offset;
        EXPECT_TRUE(sites.divides_stopped_at.empty());
    }
}

}  // namespace
