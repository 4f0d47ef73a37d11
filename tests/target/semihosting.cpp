#include "semihosting.hpp"

namespace semihosting {

namespace {

inline constexpr std::uint32_t sys_write0 = 0x04;
inline constexpr std::uint32_t sys_exit = 0x18;
inline constexpr std::uint32_t sys_exit_extended = 0x20;
// Reasons given with an exit: the application ended, or ended with a run-time error (the
// emulator maps the latter to status 1).
inline constexpr std::uint32_t adp_stopped_application_exit = 0x20026;
inline constexpr std::uint32_t adp_stopped_run_time_error = 0x20023;

std::uint32_t call(std::uint32_t operation, const void* argument) {
    std::uint32_t result = 0;
    asm volatile(
        "mov r0, %1\n\t"
        "mov r1, %2\n\t"
        "bkpt 0xab\n\t"
        "mov %0, r0"
        : "=r"(result)
        : "r"(operation), "r"(argument)
        : "r0", "r1", "memory");
    return result;
}

}  // namespace

void write0(const char* text) {
    call(sys_write0, text);
}

void exit(std::uint32_t status) {
    const std::uint32_t block[2] = {adp_stopped_application_exit, status};
    call(sys_exit_extended, block);
    // A host without the extended call: the plain exit can still tell failure from success,
    // and must never report a failed run as a clean one.
    call(sys_exit, reinterpret_cast<const void*>(status == 0 ? adp_stopped_application_exit
                                                             : adp_stopped_run_time_error));
}

}  // namespace semihosting
