#pragma once
// What coverage decodes of a Thumb instruction (ARMv7-M A5, A7.7): the conditional branches
// (B<cond> T1 and T3, CBZ and CBNZ), the IT instruction that makes the next ones conditional,
// and the calls (BL, BLX).
#include <cstdint>

namespace emu::coverage::thumb {

// B<cond> T1 (A7.7.12): 1101 cond imm8, cond neither 1110 (UDF) nor 1111 (SVC).
constexpr bool is_conditional_branch_t1(std::uint16_t first) {
    return (first & 0xF000U) == 0xD000U && ((first >> 8) & 0xFU) < 0xEU;
}
// B<cond> T3: 11110 S cond imm6 | 10 J1 0 J2 imm11, cond[3:1] not 111.
constexpr bool is_conditional_branch_t3(std::uint16_t first, std::uint16_t second) {
    return (first & 0xF800U) == 0xF000U && (second & 0xD000U) == 0x8000U &&
           ((first >> 6) & 0xFU) < 0xEU;
}
constexpr unsigned branch_condition(std::uint16_t first) {
    return (first & 0xF000U) == 0xD000U ? (first >> 8) & 0xFU : (first >> 6) & 0xFU;
}
// CBZ and CBNZ (A7.7.21): 1011 op 0 i 1 imm5 Rn; op 1 is CBNZ.
constexpr bool is_compare_branch(std::uint16_t first) {
    return (first & 0xF500U) == 0xB100U;
}
constexpr bool is_cbnz(std::uint16_t first) {
    return (first & 0x0800U) != 0;
}
constexpr unsigned compare_branch_register(std::uint16_t first) {
    return first & 0x7U;
}
// BL (A7.7.18): 11110 S imm10 | 11 J1 1 J2 imm11; BLX register (A7.7.19): 0100 0111 1 Rm 000.
constexpr bool is_call(std::uint16_t first, std::uint16_t second) {
    return ((first & 0xF800U) == 0xF000U && (second & 0xD000U) == 0xD000U) ||
           (first & 0xFF87U) == 0x4780U;
}
// IT (A7.7.38): 1011 1111 firstcond mask, mask not 0000. Its low byte is the ITSTATE it sets.
constexpr bool is_it(std::uint16_t first) {
    return (first & 0xFF00U) == 0xBF00U && (first & 0x000FU) != 0;
}
// The instructions it makes conditional: 1 to 4, from the mask's lowest set bit.
constexpr unsigned it_block_length(std::uint16_t first) {
    unsigned n = 4;
    for (std::uint16_t mask = first & 0xFU; (mask & 1U) == 0;
         mask = static_cast<std::uint16_t>(mask >> 1)) {
        --n;
    }
    return n;
}
// An IT whose first condition is AL makes nothing conditional (its mask must be all "then").
constexpr bool it_is_always(std::uint16_t first) {
    return ((first >> 4) & 0xFU) == 0xEU;
}

}  // namespace emu::coverage::thumb
