#pragma once
// A serial peripheral interface in master mode (RM0090 28.3.3), full duplex: a byte written to
// DR moves to the shift register (TXE), shifts out at PCLK / 2^(BR+1) while BSY, and the byte
// shifted in lands in the receive buffer (RXNE; OVR if it was not read).
#include <cstdint>
#include <functional>

#include "bus/peripheral.hpp"
#include "core/machine.hpp"

namespace emu {

class spi final : public peripheral {
  public:
    static constexpr std::uint32_t spi5_base = 0x4001'5000;
    static constexpr std::uint32_t block_size = 0x400;
    static constexpr int spi5_irq = 85;

    // bus_hz(): the clock of the APB the interface sits on.
    spi(machine& core, int irq, std::function<std::uint64_t()> bus_hz)
        : core_{core}, irq_{irq}, bus_hz_{std::move(bus_hz)} {}

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    // What is wired to the bus: it gets each frame as its last bit is shifted and answers
    // with the frame shifted in.
    void attach(std::function<std::uint16_t(std::uint16_t sent)> device) {
        device_ = std::move(device);
    }
    // A fault to watch (a broken part stays broken across a reset): from now on no frame leaves the
    // transmit buffer.
    void break_transfers() { broken_ = true; }

  private:
    bool master_enabled() const;
    void start_shifting();
    void finish_frame(std::uint16_t frame);
    void update_request();

    machine& core_;
    int irq_;
    std::function<std::uint64_t()> bus_hz_;
    std::function<std::uint16_t(std::uint16_t)> device_;
    bool broken_ = false;

    std::uint32_t cr1_ = 0;
    std::uint32_t cr2_ = 0;
    std::uint32_t sr_ = 0;
    std::uint32_t crcpr_ = 0;
    std::uint32_t i2scfgr_ = 0;
    std::uint32_t i2spr_ = 0;
    bool tx_full_ = false;
    bool dr_read_in_overrun_ = false;         // half of the sequence that clears OVR
    bool sr_accessed_in_mode_fault_ = false;  // half of the sequence that clears MODF
    std::uint16_t tx_buffer_ = 0;
    std::uint16_t rx_buffer_ = 0;
    event_queue::handle shifting_ = 0;
};

}  // namespace emu
