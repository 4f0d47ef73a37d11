#pragma once
// Reset and clock control (RM0090 Rev 21 6.2 and 6.3, the STM32F42x's RCC chapter): the
// oscillators and PLLs with their ready flags, the system clock switch, the bus prescalers, the
// peripheral clock enables and resets, the reset flags in CSR. The source of the system clock,
// directly or through the PLL, cannot be switched off; a PLL whose source stops loses its lock
// until the source runs again; the LSI stays on once the watchdog has started.
// Limits: the clock security system and the ready interrupts are not modelled; a ready flag
// falls at once with its ON bit (not some oscillator cycles later), and HSIRDY rises at once.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "bus/peripheral.hpp"
#include "core/machine.hpp"

namespace emu {

class rcc final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4002'3800;
    static constexpr std::uint32_t block_size = 0x400;
    static constexpr std::uint64_t hsi_hz = 16'000'000;
    static constexpr std::uint64_t hse_hz = 8'000'000;  // the board's crystal

    // The clock enable and reset registers, by offset.
    enum class bus : std::uint32_t { ahb1 = 0, ahb2 = 1, ahb3 = 2, apb1 = 4, apb2 = 5 };

    explicit rcc(machine& core);

    void reset(reset_cause cause);
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    bool clock_enabled(bus b, unsigned bit_number) const;
    // reset runs when the image asserts the peripheral's reset bit.
    void on_peripheral_reset(bus b, unsigned bit_number, std::function<void()> reset);
    // change runs after any write that may have changed a clock (enables, PLLs, switch).
    void on_clock_change(std::function<void()> change) {
        clock_changes_.push_back(std::move(change));
    }

    std::uint64_t sysclk_hz() const;
    std::uint64_t hclk_hz() const;
    std::uint64_t apb1_hz() const;
    std::uint64_t apb2_hz() const;
    // The LCD-TFT controller's pixel clock, 0 while PLLSAI is not locked.
    std::uint64_t lcd_clock_hz() const;
    // A PLL as the image set it up (RM0090 6.3.2 PLLCFGR, 6.3.24 PLLSAICFGR), for the limits of
    // its ranges: its ON bit, its VCO's input and output, N, and its output dividers (P and Q for
    // the main PLL, R and Q for PLLSAI; PLLM is shared, and 0 input for PLLM 0 or 1).
    struct pll_setting {
        bool on;
        std::uint64_t vco_input_hz;
        std::uint32_t n;
        std::uint64_t vco_output_hz;
        std::uint32_t system_divider;  // P: 2, 4, 6 or 8; R: 0..7
        std::uint32_t q;
    };
    pll_setting main_pll() const;
    pll_setting pllsai() const;
    // The watchdog asks for the LSI: it runs while the watchdog does.
    void force_lsi_on();
    // CSR's RMVF, as an image writes it: the reset flags cleared.
    void remove_reset_flags();

    // Faults to watch (a broken part stays broken across a reset): that oscillator's or PLL's ready
    // flag never rises.
    enum class source { hse, pll, pllsai };
    void break_source(source s);

  private:
    struct oscillator {
        unsigned on_bit;
        unsigned ready_bit;
        duration start_time;
        bool broken = false;
        event_queue::handle ready_event = 0;
    };
    void update_oscillator(oscillator& o);
    bool pll_source_ready() const;
    void start_lsi();
    void update_switch();
    std::uint64_t pll_input_hz(std::uint32_t config) const;
    void clocks_changed();
    std::uint32_t* enable_register(bus b);
    std::uint32_t* reset_register(bus b);

    machine& core_;
    std::uint32_t cr_ = 0;
    std::uint32_t pllcfgr_ = 0;
    std::uint32_t cfgr_ = 0;
    std::uint32_t cir_ = 0;
    std::array<std::uint32_t, 6> resets_{};   // AHB1RSTR .. APB2RSTR, by offset / 4
    std::array<std::uint32_t, 6> enables_{};  // AHB1ENR .. APB2ENR
    std::array<std::uint32_t, 6> low_power_enables_{};
    std::uint32_t bdcr_ = 0;
    std::uint32_t csr_ = 0;
    std::uint32_t sscgr_ = 0;
    std::uint32_t plli2scfgr_ = 0;
    std::uint32_t pllsaicfgr_ = 0;
    std::uint32_t dckcfgr_ = 0;
    bool lsi_forced_ = false;  // by the watchdog
    std::uint64_t core_hz_ = hsi_hz;
    std::array<oscillator, 4> oscillators_;  // HSE, PLL, PLLI2S, PLLSAI
    struct reset_line {
        bus b;
        unsigned bit_number;
        std::function<void()> reset;
    };
    std::vector<reset_line> reset_lines_;
    std::vector<std::function<void()>> clock_changes_;
};

}  // namespace emu
