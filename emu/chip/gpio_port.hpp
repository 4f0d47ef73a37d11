#pragma once
// One GPIO port (RM0090 8.4): mode, output type, speed, pulls, the output latch driven through
// ODR and BSRR, the input levels in IDR, alternate functions and the configuration lock.
// Limit: no peripheral model drives its output signal onto an alternate-function pin, so such a
// pin reads, in IDR and at the board, what drives it from outside, else its pull.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "bus/peripheral.hpp"

namespace emu {

enum class pin_mode : std::uint32_t { input = 0, output = 1, alternate = 2, analog = 3 };

class gpio_port final : public peripheral {
  public:
    static constexpr std::uint32_t first_base = 0x4002'0000;
    static constexpr std::uint32_t block_size = 0x400;
    static constexpr int count = 11;  // A..K
    static constexpr std::uint32_t base_of(int index) {
        return first_base + block_size * static_cast<std::uint32_t>(index);
    }

    explicit gpio_port(int index) : index_{index} {}

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    // What drives a pin from outside the chip; nullopt: nothing does.
    void drive_from_outside(unsigned pin, std::optional<bool> level);
    // The pin's logic level as the board and IDR see it (an analog pin reads low).
    bool level(unsigned pin) const;
    pin_mode mode(unsigned pin) const;
    std::uint32_t alternate_function(unsigned pin) const;

    // Every write that sets or clears output bits (BSRR, ODR), with the bits it set and the
    // bits it cleared; then every change of a pin's level.
    void on_output_write(std::function<void(std::uint32_t set, std::uint32_t cleared)> f) {
        write_observers_.push_back(std::move(f));
    }
    void on_level_change(std::function<void(unsigned pin, bool level)> f) {
        level_observers_.push_back(std::move(f));
    }

  private:
    std::uint32_t levels() const;
    void write_odr(std::uint32_t value, std::uint32_t set, std::uint32_t cleared);
    // `value` written over `old`, except the fields of locked pins.
    std::uint32_t configured(std::uint32_t old, std::uint32_t value, unsigned bits_per_pin,
                             unsigned first_pin) const;
    void notify_level_changes(std::uint32_t before);

    int index_;
    std::uint32_t moder_ = 0;
    std::uint32_t otyper_ = 0;
    std::uint32_t ospeedr_ = 0;
    std::uint32_t pupdr_ = 0;
    std::uint32_t odr_ = 0;
    std::array<std::uint32_t, 2> afr_{};
    std::uint32_t locked_ = 0;  // pins whose configuration is frozen until reset
    std::uint32_t lckr_ = 0;
    unsigned lock_step_ = 0;
    std::array<std::optional<bool>, 16> outside_{};
    std::vector<std::function<void(std::uint32_t, std::uint32_t)>> write_observers_;
    std::vector<std::function<void(unsigned, bool)>> level_observers_;
};

}  // namespace emu
