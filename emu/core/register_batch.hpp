#pragma once
// Registers of the CPU model read or written with one call each way: every call into the model
// costs about as much as the access itself, and an exception's entry or return touches a dozen.
// The writes are made in the order given, as one call each would make them (a write of SP
// before one of CONTROL.SPSEL lands on the stack pointer in use before the switch).
#include <unicorn/unicorn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "bus/cpu_model_result.hpp"

namespace emu {

// The values of registers ids, in their order.
template <std::size_t n>
std::array<std::uint32_t, n> read_registers(uc_engine* engine, std::array<int, n> ids) {
    std::array<std::uint32_t, n> values{};
    std::array<void*, n> into{};
    for (std::size_t k = 0; k < n; ++k) {
        into[k] = &values[k];
    }
    check_cpu_model(uc_reg_read_batch(engine, ids.data(), into.data(), static_cast<int>(n)),
                    "register read");
    return values;
}

// Writes gathered in order, then made at once.
class register_writes {
  public:
    // The most one exception return writes: R0..R3, R12, LR, S0..S15, FPSCR, FAULTMASK, SP,
    // xPSR, IPSR, CONTROL and PC, with room to spare.
    static constexpr std::size_t capacity = 32;

    void add(int id, std::uint32_t value) {
        if (count_ == capacity) {
            throw std::logic_error{"register batch full"};
        }
        ids_[count_] = id;
        values_[count_] = value;
        ++count_;
    }
    // Makes the writes gathered and starts a new batch.
    void commit(uc_engine* engine) {
        if (count_ == 0) {
            return;
        }
        std::array<void*, capacity> from{};
        for (std::size_t k = 0; k < count_; ++k) {
            from[k] = &values_[k];
        }
        const int n = static_cast<int>(count_);
        count_ = 0;
        check_cpu_model(uc_reg_write_batch(engine, ids_.data(), from.data(), n), "register write");
    }

  private:
    std::array<int, capacity> ids_{};
    std::array<std::uint32_t, capacity> values_{};
    std::size_t count_ = 0;
};

}  // namespace emu
