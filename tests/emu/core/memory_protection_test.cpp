// The MPU on the CPU model's pages (ARMv7-M B3.5, privileged accesses): a region's AP and XN
// decide inside it; outside every region the default map holds only with PRIVDEFENA; at
// priority -1 (HardFault, FAULTMASK) the MPU is off unless HFNMIENA is set.
#include "core/memory_protection.hpp"

#include <gtest/gtest.h>

#include "core/machine.hpp"

namespace {

using emu::mpu_state;

constexpr std::uint32_t ctrl_enable = 1U << 0;
constexpr std::uint32_t hfnmiena = 1U << 1;
constexpr std::uint32_t privdefena = 1U << 2;
constexpr std::uint32_t region_enable = 1U << 0;
constexpr std::uint32_t size_4k = 11U << 1;  // 2^(11 + 1) bytes
constexpr std::uint32_t xn = 1U << 28;
constexpr std::uint32_t ap_none = 0U << 24;
constexpr std::uint32_t ap_read_write = 3U << 24;
constexpr std::uint32_t ap_read_only = 6U << 24;

constexpr std::uint32_t region_base = 0x2000'1000;
constexpr int thread_priority = emu::base_priority;

TEST(MemoryProtection, ARegionDecidesInsideItAndPrivdefenaOutside) {
    struct protection_case {
        const char* name;
        std::uint32_t ctrl;
        std::uint32_t region;  // AP and XN of the 4 KB region
        int priority;
        bool read_blocked, write_blocked, fetch_blocked;
        bool outside_blocked;
    };
    const protection_case cases[] = {
        {"no access, default map elsewhere", ctrl_enable | privdefena, ap_none, thread_priority,
         true, true, true, false},
        {"no access, nothing elsewhere", ctrl_enable, ap_none, thread_priority, true, true, true,
         true},
        {"read only", ctrl_enable | privdefena, ap_read_only, thread_priority, false, true, false,
         false},
        {"read-write, execute never", ctrl_enable | privdefena, ap_read_write | xn, thread_priority,
         false, false, true, false},
        {"HardFault lifts it", ctrl_enable, ap_none, -1, false, false, false, false},
        {"HardFault with HFNMIENA keeps it", ctrl_enable | hfnmiena | privdefena, ap_none, -1, true,
         true, true, false},
        {"disabled", privdefena, ap_none, thread_priority, false, false, false, false},
    };
    for (const protection_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::machine core;
        core.bus().add_ram(0x2000'0000, 192U << 10, true);
        emu::memory_protection mpu{core.bus()};
        mpu_state registers;
        registers.ctrl = c.ctrl;
        registers.rbar[0] = region_base;
        registers.rasr[0] = region_enable | size_4k | c.region;
        mpu.apply(registers, c.priority);

        for (const std::uint32_t inside : {region_base, region_base + 0xFFC}) {
            EXPECT_EQ(mpu.blocks(inside, UC_PROT_READ), c.read_blocked);
            EXPECT_EQ(mpu.blocks(inside, UC_PROT_WRITE), c.write_blocked);
            EXPECT_EQ(mpu.blocks(inside, UC_PROT_EXEC), c.fetch_blocked);
            // The CPU model's page: what the core's own accesses meet.
            EXPECT_EQ((core.bus().access(inside) & UC_PROT_WRITE) == 0, c.write_blocked);
        }
        for (const std::uint32_t outside : {region_base - 4, region_base + 0x1000}) {
            EXPECT_EQ(mpu.blocks(outside, UC_PROT_READ), c.outside_blocked);
        }
    }
}

}  // namespace
