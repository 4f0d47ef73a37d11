#pragma once
// The instrumentation trace macrocell (ARMv7-M C1.7; the packets of appendix D4): 32 stimulus
// ports, TER, TPR, TCR, the software lock and its status, and the FIFO towards the TPIU.
//
// A write to a stimulus port, with TCR.ITMENA and the port's TER bit set, becomes a source packet
// of the write's size: a header, (port << 3) | 1, 2 or 3 for 1, 2 or 4 bytes, then the bytes,
// the lowest first. The FIFO's depth is the implementation's; the model takes the least there
// can be: one write, held until its last byte has gone to the TPIU. A read of a stimulus port
// gives FIFOREADY in bit 0, 1 when a write would be taken; a write the FIFO cannot take is lost,
// and an overflow packet (0x70) goes out as soon as there is room. Neither the timestamps nor the
// synchronization packets are modelled, nor the DWT's hardware packets: openocd's trace
// configuration leaves them off.
//
// Without DEMCR.TRCENA the registers read UNKNOWN values (C1.6.5): the model reads 0 and
// complains; writes are ignored. The lock (LAR, LSR) stands in the way of the control registers
// at 0xE00 and above until 0xC5ACCE55 is written to LAR, and TER takes writes only while TCR's
// ITMENA is set. Only a power-on reset resets the unit.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "bus/peripheral.hpp"

namespace emu {

class itm final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0xE000'0000;
    static constexpr std::uint32_t block_size = 0x1000;
    static constexpr std::uint32_t tcr_itmena = 1U << 0;
    static constexpr std::uint32_t tcr_busy = 1U << 23;
    static constexpr std::uint8_t overflow_packet = 0x70;
    static constexpr std::uint32_t unlock_key = 0xC5AC'CE55;

    // trace_enabled(): DEMCR.TRCENA; bytes_waiting(): the FIFO holds a byte for the TPIU;
    // complain(what): a complaint of the image's doing.
    itm(std::function<bool()> trace_enabled, std::function<void()> bytes_waiting,
        std::function<void(const std::string&)> complain);

    void power_on_reset();
    // The TPIU takes the FIFO's next byte.
    std::optional<std::uint8_t> take_byte();

    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

  private:
    bool enabled() const { return (tcr_ & tcr_itmena) != 0; }
    bool fifo_ready() const { return fifo_.empty() && !overflow_; }
    void stimulus(unsigned port, std::uint32_t value, unsigned size);

    std::function<bool()> trace_enabled_;
    std::function<void()> bytes_waiting_;
    std::function<void(const std::string&)> complain_;
    std::uint32_t ter_ = 0;
    std::uint32_t tpr_ = 0;
    std::uint32_t tcr_ = 0;
    bool locked_ = true;
    std::deque<std::uint8_t> fifo_;
    bool overflow_ = false;  // a write was lost; the overflow packet waits for room
};

}  // namespace emu
