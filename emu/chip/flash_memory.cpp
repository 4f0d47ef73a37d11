#include "chip/flash_memory.hpp"

#include <algorithm>
#include <array>

namespace emu::flash_memory {

sector sector_at(unsigned number) {
    const std::uint32_t bank = number >= 12 ? bank_size : 0;
    const unsigned n = number % 12;
    if (n < 4) {
        return {bank + n * 0x4000U, 0x4000};
    }
    if (n == 4) {
        return {bank + 0x1'0000U, 0x1'0000};
    }
    return {bank + (n - 4) * 0x2'0000U, 0x2'0000};
}

std::optional<unsigned> sector_of(std::uint32_t offset) {
    for (unsigned n = 0; n < sector_count; ++n) {
        const sector s = sector_at(n);
        if (offset >= s.offset && offset - s.offset < s.size) {
            return n;
        }
    }
    return std::nullopt;
}

duration program_time() {
    return microseconds(16);  // tprog, any parallelism
}

duration sector_erase_time(std::uint32_t size, parallelism p) {
    // tERASE16KB, tERASE64KB, tERASE128KB by x8, x16, x32 (x64 needs VPP: taken as x32).
    const auto index = std::min<std::size_t>(static_cast<std::size_t>(p), 2);
    constexpr std::array<std::uint64_t, 3> ms_16k{400, 300, 250};
    constexpr std::array<std::uint64_t, 3> ms_64k{1200, 700, 550};
    constexpr std::array<std::uint64_t, 3> ms_128k{2000, 1300, 1000};
    const auto& table = size <= 0x4000 ? ms_16k : size <= 0x1'0000 ? ms_64k : ms_128k;
    return milliseconds(table[index]);
}

duration bank_erase_time(parallelism p) {
    constexpr std::array<std::uint64_t, 3> ms{16'000, 11'000, 8'000};  // tBE
    return milliseconds(ms[std::min<std::size_t>(static_cast<std::size_t>(p), 2)]);
}

duration mass_erase_time(parallelism p) {
    constexpr std::array<std::uint64_t, 3> ms{32'000, 22'000, 16'000};  // tME, both banks
    return milliseconds(ms[std::min<std::size_t>(static_cast<std::size_t>(p), 2)]);
}

}  // namespace emu::flash_memory
