#include "core/memory_protection.hpp"

#include <array>

namespace emu {

namespace {

constexpr std::uint32_t ctrl_enable = 1U << 0;
constexpr std::uint32_t ctrl_hfnmiena = 1U << 1;
constexpr std::uint32_t ctrl_privdefena = 1U << 2;
constexpr std::uint32_t rasr_enable = 1U << 0;
constexpr std::uint32_t rasr_xn = 1U << 28;

// A region's span: 2^(SIZE + 1) bytes from its base, SIZE 4..31 (32 bytes to 4 GB).
struct span {
    std::uint64_t base;
    std::uint64_t size;
};
span span_of(std::uint32_t rbar, std::uint32_t rasr) {
    const unsigned size_field = (rasr >> 1) & 0x1FU;
    const std::uint64_t size = std::uint64_t{1} << (size_field < 4 ? 5 : size_field + 1);
    return {rbar & ~static_cast<std::uint32_t>(size - 1) & ~0x1FU, size};
}

// Privileged access by AP (B3.5.9): 000 none, 001..011 read/write, 101..111 read only.
std::uint32_t privileged_access(std::uint32_t rasr) {
    switch ((rasr >> 24) & 7U) {
        case 1:
        case 2:
        case 3:
            return UC_PROT_READ | UC_PROT_WRITE;
        case 5:
        case 6:
        case 7:
            return UC_PROT_READ;
        default:
            return UC_PROT_NONE;
    }
}

struct memory_range {
    std::uint32_t base;
    std::uint32_t size;
    std::uint32_t default_access;
};
// What the default map allows where the image has memory: flash reads and runs, SRAM all, CCM
// reads and writes (no fetch reaches it: it is on the core's data bus only).
constexpr std::array<memory_range, 3> ranges{{
    {memory_map::flash_base, memory_map::flash_size, UC_PROT_READ | UC_PROT_EXEC},
    {0x1000'0000, 64U << 10, UC_PROT_READ | UC_PROT_WRITE},
    {0x2000'0000, 192U << 10, UC_PROT_ALL},
}};

}  // namespace

bool memory_protection::holds(const mpu_state& registers, int execution_priority) const {
    return (registers.ctrl & ctrl_enable) != 0 &&
           (execution_priority >= 0 || (registers.ctrl & ctrl_hfnmiena) != 0);
}

void memory_protection::apply(const mpu_state& registers, int execution_priority) {
    const bool holding = holds(registers, execution_priority);
    if (holding == holding_ &&
        (!holding || (registers.ctrl == applied_.ctrl && registers.rbar == applied_.rbar &&
                      registers.rasr == applied_.rasr))) {
        return;
    }
    holding_ = holding;
    applied_ = registers;
    for (const memory_range& range : ranges) {
        // A run of pages of one access goes to the CPU model as one change: the model splits its
        // memory at the ends of each change and has room for about a thousand pieces, fewer
        // than the pages.
        const std::uint64_t range_end = std::uint64_t{range.base} + range.size;
        std::uint64_t run = range.base;
        std::uint32_t run_access = range.default_access;
        for (std::uint64_t page = range.base; page < range_end; page += memory_map::page_size) {
            std::uint32_t access = range.default_access;
            if (holding) {
                bool covered = false;
                // The highest-numbered region wins where regions overlap.
                for (std::size_t k = mpu_state::region_count; k-- > 0;) {
                    if ((registers.rasr[k] & rasr_enable) == 0) {
                        continue;
                    }
                    const span s = span_of(registers.rbar[k], registers.rasr[k]);
                    const std::uint64_t end = page + memory_map::page_size;
                    if (end <= s.base || page >= s.base + s.size) {
                        continue;
                    }
                    if (page < s.base || end > s.base + s.size ||
                        (registers.rasr[k] & 0xFF00U) != 0) {
                        unmodelled_.insert("an MPU region or subregion finer than 1 KB");
                        continue;
                    }
                    access = privileged_access(registers.rasr[k]);
                    if ((registers.rasr[k] & rasr_xn) == 0 && access != UC_PROT_NONE) {
                        access |= range.default_access & UC_PROT_EXEC;
                    }
                    access &= range.default_access | UC_PROT_WRITE;
                    if (range.base == memory_map::flash_base) {
                        access &= ~static_cast<std::uint32_t>(UC_PROT_WRITE);
                    }
                    covered = true;
                    break;
                }
                if (!covered && (registers.ctrl & ctrl_privdefena) == 0) {
                    access = UC_PROT_NONE;
                }
            }
            if (page != run && access != run_access) {
                bus_.set_access(static_cast<std::uint32_t>(run),
                                static_cast<std::uint32_t>(page - run), run_access);
                run = page;
            }
            run_access = access;
        }
        bus_.set_access(static_cast<std::uint32_t>(run),
                        static_cast<std::uint32_t>(range_end - run), run_access);
    }
}

bool memory_protection::blocks(std::uint32_t address, std::uint32_t wanted) const {
    if (!holding_) {
        return false;
    }
    for (const memory_range& range : ranges) {
        if (address - range.base < range.size) {
            // What the default map allows and the MPU does not.
            return (range.default_access & wanted) != 0 && (bus_.access(address) & wanted) == 0;
        }
    }
    return false;
}

}  // namespace emu
