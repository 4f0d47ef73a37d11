#pragma once
// A call of the CPU model (Unicorn) that must succeed: its failure is an error of the emulation,
// thrown, and so reported, never an event of the image's code.
#include <unicorn/unicorn.h>

#include <stdexcept>
#include <string>

namespace emu {

inline void check_cpu_model(uc_err error, const char* what) {
    if (error != UC_ERR_OK) {
        throw std::runtime_error(std::string{what} + ": " + uc_strerror(error));
    }
}

}  // namespace emu
