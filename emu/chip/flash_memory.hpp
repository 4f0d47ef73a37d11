#pragma once
// The flash memory of the 2 MB STM32F429 (RM0090 3.4, table 6): two banks of 1 MB, sectors 0..11
// from 0x0800_0000 and 12..23 from 0x0810_0000, each bank 4 x 16 KB, 64 KB and 7 x 128 KB; and
// the STM32F427xx/429xx data sheet's typical times to program and erase it ("Flash memory
// programming"), by the parallelism (PSIZE) the program or erase runs with.
#include <cstdint>
#include <optional>

#include "core/time.hpp"

namespace emu::flash_memory {

inline constexpr std::uint32_t bank_size = 1U << 20;
inline constexpr unsigned sector_count = 24;

enum class parallelism { x8, x16, x32, x64 };  // PSIZE 00..11

struct sector {
    std::uint32_t offset;  // into flash
    std::uint32_t size;
};
// Sector 0..23.
sector sector_at(unsigned number);
// The sector that holds offset (into flash), or nullopt beyond 2 MB.
std::optional<unsigned> sector_of(std::uint32_t offset);

// tprog, any parallelism.
duration program_time();
// tERASE16KB, tERASE64KB, tERASE128KB; x64 (with an external VPP) taken as x32.
duration sector_erase_time(std::uint32_t size, parallelism p);
// tBE, one bank; tME, both.
duration bank_erase_time(parallelism p);
duration mass_erase_time(parallelism p);

}  // namespace emu::flash_memory
