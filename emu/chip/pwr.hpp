#pragma once
// The power controller's regulator settings (RM0090 5.4): voltage scaling and the over-drive
// that 180 MHz needs, each with its ready flag after a settling time.
#include <cstdint>
#include <functional>

#include "bus/peripheral.hpp"
#include "core/machine.hpp"

namespace emu {

class pwr final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4000'7000;
    static constexpr std::uint32_t block_size = 0x400;

    explicit pwr(machine& core) : core_{core} {}

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    bool over_drive_on() const;
    // The regulator's scale as VOS asks for it: 1, 2 or 3 (RM0090 5.4.1; it holds while the PLL
    // runs, and with the PLL off the clocks are far below every scale's limit).
    unsigned voltage_scale() const;
    // change runs after each write to CR.
    void on_change(std::function<void()> change) { changed_ = std::move(change); }
    // A fault to watch (a broken part stays broken across a reset): ODRDY never rises.
    void break_over_drive();

  private:
    void schedule_ready(std::uint32_t flag, duration after);

    machine& core_;
    std::uint32_t cr_ = 0;
    std::uint32_t csr_ = 0;
    bool over_drive_broken_ = false;
    std::function<void()> changed_;
    event_queue::handle over_drive_event_ = 0;
    event_queue::handle switch_event_ = 0;
};

}  // namespace emu
