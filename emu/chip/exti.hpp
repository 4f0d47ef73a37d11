#pragma once
// The external interrupt controller (RM0090 12.2, 12.3), lines 0..15 from the GPIO pins that
// SYSCFG routes to them. An edge selected in RTSR/FTSR sets the line's pending bit whatever IMR
// holds (12.3.6), except on a line set up for events alone (EMR set, IMR clear), whose pending
// bit stays clear (12.2.4); a software edge (SWIER) pends only an unmasked line (12.3.5). The
// interrupt request is PR & IMR (EXTI0..4: IRQ 6..10, 9..5: IRQ 23, 15..10: IRQ 40) and holds
// until 1 is written to PR; masking a pending line lowers its request, and the NVIC keeps the
// interrupt pending if the request had already pended it.
// Limit: the event pulse goes nowhere (the core does not model WFE).
#include <cstdint>
#include <functional>

#include "bus/peripheral.hpp"
#include "chip/syscfg.hpp"
#include "core/exception_state.hpp"

namespace emu {

class exti final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4001'3C00;
    static constexpr std::uint32_t block_size = 0x400;

    exti(exception_state& exceptions, const syscfg& routing)
        : exceptions_{exceptions}, routing_{routing} {}

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    // A pin of a port changed level; the line of the same number follows it if routed there.
    void pin_changed(int port, unsigned pin, bool level);

  private:
    void set_pending(std::uint32_t lines);
    void update_requests();

    exception_state& exceptions_;
    const syscfg& routing_;
    std::uint32_t imr_ = 0;
    std::uint32_t emr_ = 0;
    std::uint32_t rtsr_ = 0;
    std::uint32_t ftsr_ = 0;
    std::uint32_t swier_ = 0;
    std::uint32_t pr_ = 0;
};

}  // namespace emu
