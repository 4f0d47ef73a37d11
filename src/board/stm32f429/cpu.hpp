#pragma once
// The few core instructions the drivers need. The host test build declares them only and its
// test support defines them: there a sleep advances a fake time, a mask is a flag.
#include <cstdint>

namespace stm32::cpu {

#ifdef SEVRIN_HOST_REGISTERS

void wait_for_interrupt();
// Sets PRIMASK and returns its previous value, for restore_interrupts.
std::uint32_t disable_interrupts();
void restore_interrupts(std::uint32_t primask);
bool interrupts_enabled();
bool in_exception_handler();
void data_barrier();
void instruction_barrier();
// About 4 processor cycles a loop.
void busy_wait(std::uint32_t loops);

#else

// Each asm has a memory clobber: no access to memory that an interrupt shares moves across it.

// Wakes on any pending interrupt, even one PRIMASK holds off.
inline void wait_for_interrupt() {
    asm volatile("wfi" ::: "memory");
}
inline std::uint32_t disable_interrupts() {
    std::uint32_t primask = 0;
    asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
    return primask;
}
inline void restore_interrupts(std::uint32_t primask) {
    asm volatile("msr primask, %0" ::"r"(primask) : "memory");
}
inline bool interrupts_enabled() {
    std::uint32_t primask = 0;
    asm volatile("mrs %0, primask" : "=r"(primask)::"memory");
    return (primask & 1U) == 0;
}
// IPSR holds the number of the active exception, 0 in thread mode.
inline bool in_exception_handler() {
    std::uint32_t ipsr = 0;
    asm volatile("mrs %0, ipsr" : "=r"(ipsr)::"memory");
    return (ipsr & 0x1FFU) != 0;
}
inline void data_barrier() {
    asm volatile("dsb" ::: "memory");
}
inline void instruction_barrier() {
    asm volatile("isb" ::: "memory");
}
// SUBS (1 cycle) and a taken BNE (2 to 4 cycles with the pipeline refill): about 4 a loop.
inline void busy_wait(std::uint32_t loops) {
    if (loops == 0) {
        return;
    }
    asm volatile(
        "1: subs %0, %0, #1\n\t"
        "bne 1b"
        : "+r"(loops)::"cc", "memory");
}

#endif

inline constexpr std::uint32_t cycles_per_busy_loop = 4;

}  // namespace stm32::cpu
