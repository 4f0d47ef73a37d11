#pragma once
// The few semihosting calls the test image needs: text out and the exit status. The emulator
// serves them on BKPT 0xAB (operation in r0, argument in r1).
#include <cstdint>

namespace semihosting {

// Writes a NUL-terminated string to the emulator's console.
void write0(const char* text);

// Ends the emulator with this exit status; returns only where no host answers.
void exit(std::uint32_t status);

}  // namespace semihosting
