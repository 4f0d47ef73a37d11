#pragma once
// The independent watchdog (RM0090 21): a 12-bit down-counter on the LSI through a prescaler.
// The key 0xCCCC starts it counting down from its reset value 0xFFF (21.3); each 0xAAAA loads
// it with RLR; the chip resets as the count at 0 ends. Once started only a reset stops it. PR
// and RLR take writes after the key 0x5555, each while its update flag (PVU, RVU) is clear; an
// update crosses into the LSI domain in five LSI periods, and until then the register reads,
// and the counter uses, the value before it (21.4.2..21.4.4). A new prescaler divides the rest
// of the count from then on; a new reload value counts from the next 0xAAAA.
// Under DBGMCU_APB1_FZ.DBG_IWDG_STOP the counter stands while the core is halted (RM0090 38.16.4).
// Limit: the prescaler's phase restarts with a new prescaler and after a freeze (at most one
// count early or late).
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
    // A fault: from now on no update of PR or RLR crosses into the LSI domain, its flag set for
    // ever (the register keeps its value), across resets too.
    void break_updates() { updates_broken_ = true; }
    // The counter stands (DBG_IWDG_STOP while the core is halted) or counts on.
    void set_frozen(bool frozen);
    // Each reload by the key 0xAAAA (and the start), at its time.
    void on_refresh(std::function<void(instant)> f) { refreshed_ = std::move(f); }

  private:
    struct update {
        std::uint32_t flag;
        event_queue::handle done = 0;
        bool stuck = false;  // started while updates were broken: never done
    };
    duration count_period() const;
    // The counter holds count from now on.
    void load_counter(std::uint32_t count);
    std::uint32_t count_now() const;
    // apply runs once the update has crossed into the LSI domain.
    void start_update(update& u, std::function<void()> apply);
    void set_prescaler(std::uint32_t value);

    machine& core_;
    rcc& clocks_;
    std::uint64_t lsi_hz_ = typical_lsi_hz;
    std::function<void(instant)> refreshed_;
    bool running_ = false;
    bool unlocked_ = false;
    bool updates_broken_ = false;
    bool frozen_ = false;
    std::uint32_t pr_ = 0;  // the LSI domain's values: what reads return and the counter uses
    std::uint32_t rlr_ = 0xFFF;
    update pr_update_{1U << 0};   // PVU
    update rlr_update_{1U << 1};  // RVU
    std::uint32_t loaded_count_ = 0;
    instant loaded_at_ = 0;
    event_queue::handle expiry_ = 0;
};

}  // namespace emu
