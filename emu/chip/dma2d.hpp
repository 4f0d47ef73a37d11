#pragma once
// The Chrom-ART accelerator (RM0090 11): memory to memory, with pixel format conversion, with
// blending, and register to memory (fill), over NL lines of PL pixels with line offsets. A
// transfer takes one AHB cycle for each word read and each word written; it ends with TCIF, a
// bad set-up with CEIF, an access to memory its master cannot reach with TEIF (IRQ 90).
// Limits: the automatic CLUT load (START in FGPFCCR and BGPFCCR, CTCIF, CAEIF) is not modelled:
// the CPU writes the tables, at any time; a transfer error is flagged when the whole transfer's
// time has passed, with nothing moved, where the chip flags it at the failing access (RM0090
// 11.5, DMA2D_ISR); suspend, the watermark and the dead time are not modelled.
#include <array>
#include <cstdint>

#include "bus/memory_map.hpp"
#include "bus/peripheral.hpp"
#include "chip/pixel_formats.hpp"
#include "chip/rcc.hpp"
#include "core/machine.hpp"

namespace emu {

class dma2d final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4002'B000;
    static constexpr std::uint32_t block_size = 0xC00;  // registers and both colour tables
    static constexpr int irq = 90;

    dma2d(machine& core, const rcc& clocks, memory_map& bus)
        : core_{core}, clocks_{clocks}, bus_{bus} {}

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    // Faults to watch (a broken part stays broken across a reset): a transfer never ends; a
    // transfer ends in a transfer error.
    void break_completion() { never_completes_ = true; }
    void break_with_transfer_error() { transfer_error_ = true; }
    // Words moved by the transfers so far (read and written), for figures.
    std::uint64_t words_moved() const { return words_moved_; }

  private:
    void start();
    bool configuration_valid() const;
    // Moves the pixels; false on an address the master cannot reach.
    bool transfer();
    void finish(std::uint32_t flag);
    void update_request();

    machine& core_;
    const rcc& clocks_;
    memory_map& bus_;
    bool never_completes_ = false;
    bool transfer_error_ = false;
    std::uint64_t words_moved_ = 0;

    std::uint32_t cr_ = 0, isr_ = 0;
    std::uint32_t fgmar_ = 0, fgor_ = 0, bgmar_ = 0, bgor_ = 0;
    std::uint32_t fgpfccr_ = 0, fgcolr_ = 0, bgpfccr_ = 0, bgcolr_ = 0;
    std::uint32_t fgcmar_ = 0, bgcmar_ = 0, opfccr_ = 0, ocolr_ = 0, omar_ = 0, oor_ = 0;
    std::uint32_t nlr_ = 0, lwr_ = 0, amtcr_ = 0;
    std::array<std::uint32_t, 256> fg_clut_{};
    std::array<std::uint32_t, 256> bg_clut_{};
    event_queue::handle running_ = 0;
};

}  // namespace emu
