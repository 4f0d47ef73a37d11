#pragma once
// The independent watchdog (RM0090 21): a 12-bit down-counter on the LSI through a prescaler,
// started by the key 0xCCCC and reloaded by 0xAAAA; reaching zero resets the chip. Once started
// only a reset stops it. PR and RLR take writes after the key 0x5555; their updates take a few
// LSI cycles to cross into the watchdog's clock domain (PVU, RVU in SR).
#include <cstdint>
#include <functional>

#include "bus/peripheral.hpp"
#include "chip/rcc.hpp"
#include "core/machine.hpp"

namespace emu {

class iwdg final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4000'3000;
    static constexpr std::uint32_t block_size = 0x400;
    static constexpr std::uint64_t typical_lsi_hz = 32'000;

    iwdg(machine& core, rcc& clocks) : core_{core}, clocks_{clocks} {}

    // The LSI's frequency on this chip: 17..47 kHz by the data sheet.
    void set_lsi_hz(std::uint64_t hz) { lsi_hz_ = hz; }
    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    bool running() const { return running_; }
    // Each reload by the key 0xAAAA (and the start), at its time.
    void on_refresh(std::function<void(instant)> f) { refreshed_ = std::move(f); }

  private:
    duration count_period() const;
    void reload_counter();
    void schedule_update_done(std::uint32_t flag);

    machine& core_;
    rcc& clocks_;
    std::uint64_t lsi_hz_ = typical_lsi_hz;
    std::function<void(instant)> refreshed_;
    bool running_ = false;
    bool unlocked_ = false;
    std::uint32_t pr_ = 0;
    std::uint32_t rlr_ = 0xFFF;
    std::uint32_t sr_ = 0;
    event_queue::handle expiry_ = 0;
};

}  // namespace emu
