#pragma once
// The system configuration controller (RM0090 9.2): which port drives each EXTI line.
#include <array>
#include <cstdint>

#include "bus/peripheral.hpp"

namespace emu {

class syscfg final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4001'3800;
    static constexpr std::uint32_t block_size = 0x400;

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    // The port (0 = A .. 10 = K) routed to EXTI line 0..15.
    int port_of_line(unsigned line) const;

  private:
    std::uint32_t memrmp_ = 0;
    std::uint32_t pmc_ = 0;
    std::array<std::uint32_t, 4> exticr_{};
    std::uint32_t cmpcr_ = 0;
};

}  // namespace emu
