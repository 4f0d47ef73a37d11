#pragma once
// What the core decodes of a Thumb instruction itself (ARMv7-M A5, A7): its length, whether it
// divides or is a floating-point instruction, and the IT state that makes it conditional. The
// CPU model executes the instructions; these serve the traps it lacks (CCR.DIV_0_TRP, CPACR).
#include <cstdint>
#include <optional>

namespace emu::thumb {

// A halfword whose top five bits are 11101, 11110 or 11111 starts a 32-bit instruction (A5.1).
constexpr bool starts_32bit(std::uint16_t first) {
    return (first & 0xF800U) >= 0xE800U;
}
constexpr std::uint32_t length(std::uint16_t first) {
    return starts_32bit(first) ? 4U : 2U;
}

struct divide {
    bool is_signed;
    unsigned rd, rn, rm;
};
// SDIV and UDIV T1 (A7.7.127, A7.7.195): 1111 1011 1001 Rn (UDIV: 1011) | 1111 Rd 1111 Rm.
constexpr std::optional<divide> as_divide(std::uint16_t first, std::uint16_t second) {
    if ((first & 0xFFD0U) != 0xFB90U || (second & 0xF0F0U) != 0xF0F0U) {
        return std::nullopt;
    }
    return divide{(first & 0x0020U) == 0, (second >> 8) & 0xFU, first & 0xFU, second & 0xFU};
}
// What the divide writes to Rd: rounded towards zero, 0 for a zero divisor (with DIV_0_TRP
// clear), and 0x8000'0000 for its signed division by -1.
std::uint32_t quotient(const divide& d, std::uint32_t n, std::uint32_t m);

// A floating-point instruction: coprocessor 10 or 11 in the coprocessor space 1110 11xx
// (A5.3.18, A6): the data processing, VLDR to VPOP, VMOV between the register files, VMRS and
// VMSR of the FPv4-SP extension.
constexpr bool is_floating_point(std::uint16_t first, std::uint16_t second) {
    return (first & 0xFC00U) == 0xEC00U && (second & 0x0E00U) == 0x0A00U;
}

// YIELD and WFE, T1 and T2 (A7.7.263, A7.7.261): hints the CPU model stops at as if they
// were undefined.
constexpr bool is_yield_or_wfe(std::uint16_t first, std::uint16_t second) {
    return first == 0xBF10U || first == 0xBF20U ||
           (first == 0xF3AFU && (second == 0x8001U || second == 0x8002U));
}

// WFI, T1 and T2 (A7.7.262): the CPU model returns after it, for the core to sleep.
constexpr bool is_wfi(std::uint16_t first, std::uint16_t second) {
    return first == 0xBF30U || (first == 0xF3AFU && second == 0x8003U);
}

// IT (A7.7.38): 1011 1111 firstcond mask, with a mask other than 0000 (those are the hints).
constexpr bool is_it(std::uint16_t halfword) {
    return (halfword & 0xFF00U) == 0xBF00U && (halfword & 0x000FU) != 0;
}

// An IT block holds at most four instructions after the IT (A7.7.38): the fourth after three
// 32-bit ones lies 14 bytes after it.
inline constexpr std::uint32_t it_reach = 14;
// Whether an IT block may hold the instruction at address: an IT halfword lies within reach
// before it (at address 0 or above). halfword_at(a) gives the halfword at a.
template <typename HalfwordAt>
constexpr bool may_be_in_it_block(std::uint32_t address, HalfwordAt halfword_at) {
    for (std::uint32_t back = 2; back <= it_reach && back <= address; back += 2) {
        if (is_it(halfword_at(address - back))) {
            return true;
        }
    }
    return false;
}

// ITSTATE in the xPSR: IT[7:2] in bits 15:10, IT[1:0] in bits 26:25 (B1.4.2).
constexpr std::uint8_t it_state(std::uint32_t xpsr) {
    return static_cast<std::uint8_t>(((xpsr >> 10) & 0x3FU) << 2 | ((xpsr >> 25) & 0x3U));
}
constexpr std::uint32_t with_it_state(std::uint32_t xpsr, std::uint8_t it) {
    return (xpsr & ~0x0600'FC00U) | std::uint32_t{it} >> 2 << 10 | (std::uint32_t{it} & 0x3U) << 25;
}
// ITAdvance (A7.3.2): the state for the next instruction of the block, 0 after its last.
constexpr std::uint8_t it_advance(std::uint8_t it) {
    if ((it & 0x07U) == 0) {
        return 0;
    }
    return static_cast<std::uint8_t>((it & 0xE0U) | ((std::uint32_t{it} << 1) & 0x1FU));
}
// Whether the instruction ITSTATE governs runs, from the flags in apsr (A7.3.1): the condition
// ITSTATE[7:4] inside an IT block, always outside one.
bool condition_passed(std::uint8_t it, std::uint32_t apsr);

}  // namespace emu::thumb
