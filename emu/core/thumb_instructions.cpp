#include "core/thumb_instructions.hpp"

#include <limits>

namespace emu::thumb {

std::uint32_t quotient(const divide& d, std::uint32_t n, std::uint32_t m) {
    if (m == 0) {
        return 0;
    }
    if (!d.is_signed) {
        return n / m;
    }
    const auto dividend = static_cast<std::int32_t>(n);
    const auto divisor = static_cast<std::int32_t>(m);
    if (dividend == std::numeric_limits<std::int32_t>::min() && divisor == -1) {
        return n;  // the one quotient beyond the range: it wraps (A7.7.127)
    }
    return static_cast<std::uint32_t>(dividend / divisor);
}

bool condition_passed(std::uint8_t it, std::uint32_t apsr) {
    if ((it & 0x0FU) == 0) {
        return true;
    }
    const unsigned condition = it >> 4;
    const bool n = (apsr & (1U << 31)) != 0;
    const bool z = (apsr & (1U << 30)) != 0;
    const bool c = (apsr & (1U << 29)) != 0;
    const bool v = (apsr & (1U << 28)) != 0;
    bool holds = true;
    switch (condition >> 1) {  // Table A7-1: the pairs, the odd one of each the inverse
        case 0:
            holds = z;  // EQ
            break;
        case 1:
            holds = c;  // CS
            break;
        case 2:
            holds = n;  // MI
            break;
        case 3:
            holds = v;  // VS
            break;
        case 4:
            holds = c && !z;  // HI
            break;
        case 5:
            holds = n == v;  // GE
            break;
        case 6:
            holds = !z && n == v;  // GT
            break;
        default:
            return true;  // AL
    }
    return (condition & 1U) != 0 ? !holds : holds;
}

}  // namespace emu::thumb
