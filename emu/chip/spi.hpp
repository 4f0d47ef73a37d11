#pragma once
// A serial peripheral interface in master mode (RM0090 28.3.3), full duplex: a frame written to
// DR moves to the shift register as its first bit goes out (TXE), shifts out at PCLK / 2^(BR+1)
// in the frame format of CR1 while BSY, and the frame shifted in lands in the receive buffer on
// the last sampling edge (RXNE; OVR if the one before was not read). BSY clears at the last edge
// unless the next frame follows at once (28.3.5, 28.3.7).
#include <cstdint>
#include <functional>
#include <vector>

#include "bus/peripheral.hpp"
#include "chip/spi_frame.hpp"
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

    // What drives MISO: asked at each frame's last sampling edge for the frame it shifted out
    // (0 without it).
    void attach(std::function<std::uint16_t(const spi_frame& sent)> device) {
        device_ = std::move(device);
    }
    // What listens on the bus: each frame once its last edge is over.
    void on_frame(std::function<void(const spi_frame&)> f) { listeners_.push_back(std::move(f)); }
    // The frame on the wire now, if any.
    const spi_frame* frame_on_wire() const { return on_wire_ ? &frame_ : nullptr; }
    // A fault to watch (a broken part stays broken across a reset): from now on no frame leaves the
    // transmit buffer.
    void break_transfers() { broken_ = true; }

  private:
    bool master_enabled() const;
    void start_shifting();
    void last_bit_sampled();
    void frame_ended();
    void update_request();

    machine& core_;
    int irq_;
    std::function<std::uint64_t()> bus_hz_;
    std::function<std::uint16_t(const spi_frame&)> device_;
    std::vector<std::function<void(const spi_frame&)>> listeners_;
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
    spi_frame frame_;
    bool on_wire_ = false;
    event_queue::handle sampling_ = 0;
    event_queue::handle ending_ = 0;
};

}  // namespace emu
