#pragma once
// The Cortex-M4's trace port interface unit as the SWO pin's driver (ARMv7-M C1.10; RM0090 38.17):
// it takes the ITM's bytes one at a time and shifts each out in NRZ (UART) framing, a start bit,
// eight data bits from the lowest, a stop bit, each bit (ACPR.PRESCALER + 1) cycles of TRACECLKIN,
// which the STM32F4 connects to HCLK. A byte takes its ten bits of time; the next waits for it.
//
// With SPPR other than NRZ (the synchronous port, Manchester) or the formatter on (FFCR.EnFCont,
// as at reset), the bytes leave at the same pace but not in a form a probe in NRZ mode reads: the
// model marks them so, and does not model those forms.
#include <cstdint>
#include <functional>
#include <optional>

#include "bus/peripheral.hpp"
#include "core/event_queue.hpp"

namespace emu {

class tpiu final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0xE004'0000;
    static constexpr std::uint32_t block_size = 0x1000;
    static constexpr std::uint32_t sppr_nrz = 2;
    static constexpr unsigned bits_per_byte = 10;

    // A byte as it left the pin.
    struct pin_byte {
        std::uint8_t value;
        instant end;   // its stop bit's end
        duration bit;  // the length of each of its bits
        bool nrz;      // in NRZ framing, the formatter bypassed
    };

    // traceclkin(): a TRACECLKIN cycle now (HCLK's); next_byte(): the ITM's next byte, if it has
    // one; out(b): each byte as it leaves.
    tpiu(event_queue& events, std::function<instant()> now, std::function<duration()> traceclkin,
         std::function<std::optional<std::uint8_t>()> next_byte,
         std::function<void(const pin_byte&)> out);

    void power_on_reset();
    // The ITM has bytes: the pin takes the next once it is idle.
    void bytes_waiting();
    bool shifting() const { return shifting_; }
    // The run ends: the byte on the pin and those the ITM holds go out at once, as if the time
    // they take had passed, so that a capture ends with the last whole packet.
    void finish();

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

  private:
    // The next byte starts on the pin at from: now, or the end of the byte before.
    void start_next_byte(instant from);
    void byte_sent(instant at);

    event_queue& events_;
    std::function<instant()> now_;
    std::function<duration()> traceclkin_;
    std::function<std::optional<std::uint8_t>()> next_byte_;
    std::function<void(const pin_byte&)> out_;
    std::uint32_t cspsr_ = 0;
    std::uint32_t acpr_ = 0;
    std::uint32_t sppr_ = 0;
    std::uint32_t ffcr_ = 0;
    std::uint32_t fscr_ = 0;
    bool shifting_ = false;
    event_queue::handle byte_end_ = 0;
    pin_byte on_pin_{};
};

}  // namespace emu
