#pragma once
// The one way the chip drivers reach a register block. On the chip a block is the memory at its
// address; in the host test build (SEVRIN_HOST_REGISTERS) it is a fake in ordinary memory whose
// registers report each read and write to the test support, so the tests see every value the
// same driver code writes.
#include <cstddef>
#include <cstdint>
#include <new>

namespace stm32::mmio {

#ifdef SEVRIN_HOST_REGISTERS

class fake_register;

namespace host {
// Defined by the host test support.
std::uint32_t read(const fake_register& r);
void write(fake_register& r, std::uint32_t value);
// Zero-filled storage of size bytes for the block at address; fresh when just made.
void* block_storage(std::uintptr_t address, std::size_t size, bool& fresh);
}  // namespace host

class fake_register {
  public:
    fake_register() = default;
    fake_register(const fake_register&) = delete;
    fake_register& operator=(const fake_register&) = delete;
    operator std::uint32_t() const { return host::read(*this); }
    fake_register& operator=(std::uint32_t value) {
        host::write(*this, value);
        return *this;
    }
    // What the register holds; only the test support touches it directly.
    std::uint32_t stored = 0;
};
using reg32 = fake_register;

template <typename Block>
Block& block(std::uintptr_t address) {
    bool fresh = false;
    void* storage = host::block_storage(address, sizeof(Block), fresh);
    return fresh ? *::new (storage) Block{} : *std::launder(static_cast<Block*>(storage));
}

#else

using reg32 = volatile std::uint32_t;

template <typename Block>
Block& block(std::uintptr_t address) {
    return *reinterpret_cast<Block*>(address);
}

#endif

static_assert(sizeof(reg32) == 4);

// A read whose value is not needed, for its effect on the bus (e.g. the read-back after an RCC
// clock enable).
inline void read_back(const reg32& r) {
    static_cast<void>(static_cast<std::uint32_t>(r));
}

// width bits from bit shift up; width below 32.
constexpr std::uint32_t mask(unsigned width, unsigned shift) {
    return ((std::uint32_t{1} << width) - 1U) << shift;
}
constexpr std::uint32_t bit(unsigned n) {
    return std::uint32_t{1} << n;
}

}  // namespace stm32::mmio
