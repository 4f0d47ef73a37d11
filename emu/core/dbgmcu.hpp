#pragma once
// The STM32F4's MCU debug component (RM0090 38.16): IDCODE, and the configuration a debugger
// writes: DBGMCU_CR (the low-power modes' debug, TRACE_IOEN and TRACE_MODE) and the freezes of
// APB1_FZ and APB2_FZ. With TRACE_IOEN and TRACE_MODE 00 the trace is asynchronous: the TPIU
// drives TRACESWO, PB3's alternate function 0. Only a power-on reset resets it; the debugger reads
// and writes it whatever the image does. Of the freezes, which act while the core is halted,
// DBG_IWDG_STOP stops the watchdog (the one the image starts); the others are kept as written, as
// are DBG_STOP and DBG_STANDBY for modes the image never enters. DBG_SLEEP keeps HCLK running in
// sleep mode, and with it the cycle counter and the TPIU's clock: the board runs them in sleep
// whatever it holds, as they run with the debugger's settings (openocd sets it).
#include <cstdint>

#include "bus/peripheral.hpp"

namespace emu {

class dbgmcu final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0xE004'2000;
    static constexpr std::uint32_t block_size = 0x400;
    // REV_ID 0x2001 (revision 3), DEV_ID 0x419 (STM32F42x and F43x).
    static constexpr std::uint32_t idcode = 0x2001'0419;

    void power_on_reset() { cr_ = apb1_fz_ = apb2_fz_ = 0; }
    // TRACE_IOEN with TRACE_MODE 00: PB3 is TRACESWO.
    bool asynchronous_trace() const { return (cr_ & trace_ioen) != 0 && (cr_ & trace_mode) == 0; }
    // APB1_FZ.DBG_IWDG_STOP: the watchdog stands while the core is halted.
    bool freezes_watchdog() const { return (apb1_fz_ & dbg_iwdg_stop) != 0; }

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

  private:
    static constexpr std::uint32_t trace_ioen = 1U << 5;
    static constexpr std::uint32_t trace_mode = 3U << 6;
    static constexpr std::uint32_t dbg_iwdg_stop = 1U << 12;
    std::uint32_t cr_ = 0;
    std::uint32_t apb1_fz_ = 0;
    std::uint32_t apb2_fz_ = 0;
};

}  // namespace emu
