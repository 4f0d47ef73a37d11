#pragma once
// The LCD-TFT display controller (RM0090 16): the synchronous timings counted in pixel clocks
// from PLLSAI, two layers whose registers are shadowed and reloaded at once (IMR) or at the next
// vertical blanking (VBR), a colour look-up table per layer, the background colour, and the
// register-reload interrupt on IRQ 88 (errors on IRQ 89). Each layer blends, bottom up, as
// BF1 x C + BF2 x Cs with its factors (BFCR), its constant alpha and the pixel's alpha, its
// default colour (DCCR) outside its window and everywhere while it is off (16.4.2, 16.7.21).
// Limits: colour keying, the line interrupt and FIFO underruns are not modelled; the blend
// rounds to the nearest (the manual gives no rounding); beyond its frame buffer's lines or line
// length a layer shows its default colour.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "bus/memory_map.hpp"
#include "bus/peripheral.hpp"
#include "chip/complaints.hpp"
#include "chip/pixel_formats.hpp"
#include "chip/rcc.hpp"
#include "core/machine.hpp"
#include "scenario/picture.hpp"

namespace emu {

using scenario::picture;

class ltdc final : public peripheral {
  public:
    static constexpr std::uint32_t base = 0x4001'6800;
    static constexpr std::uint32_t block_size = 0x400;
    static constexpr int irq = 88;
    static constexpr int error_irq = 89;

    ltdc(machine& core, const rcc& clocks, memory_map& bus, complaints& notes)
        : core_{core}, clocks_{clocks}, bus_{bus}, complaints_{notes} {}

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    // The pixel clock may have started or stopped.
    void clock_changed();
    // Each shadow reload (at once or at a vertical blanking), at its time.
    void on_reload(std::function<void(instant)> f) { reload_observers_.push_back(std::move(f)); }
    // f runs just before a change of what scan_out gives other than the frame buffers' bytes:
    // the colour tables, the background colour, the back porch, the controller starting or
    // stopping, a reset (a reload runs the reload observers instead).
    void on_picture_change(std::function<void()> f) { picture_change_ = std::move(f); }
    // What the controller would complain of in sending the shadow registers' picture out: a
    // layer's reserved blend factor, a frame buffer its master cannot fetch (a transfer error,
    // flagged at once). Each reload of a picture that is shown needs it once.
    void check_layers();
    // What the controller sends out now from the shadow registers and the frame buffers
    // (check_layers says what is wrong with it).
    picture scan_out() const;

    // A layer's registers, as written or as in the shadow.
    struct layer_registers {
        std::uint32_t cr = 0, whpcr = 0, wvpcr = 0, ckcr = 0, pfcr = 0, cacr = 0xFF, dccr = 0,
                      bfcr = 0x0607, cfbar = 0, cfblr = 0, cfblnr = 0;
        friend bool operator==(const layer_registers&, const layer_registers&) = default;
    };
    // What a scan-out reads: the registers and tables it looks at and the bytes it fetches (not
    // where from: the two frame buffers take turns). A scan that reads the same gives the same
    // picture.
    struct scan_inputs {
        struct layer_inputs {
            layer_registers registers;  // CFBAR left out
            colour_table clut{};
            bool fetched = false;
            std::vector<std::uint8_t> bytes;
        };
        bool taken = false;
        bool counting = false;
        std::uint32_t bccr = 0, bpcr = 0;
        std::array<layer_inputs, 2> layers{};
    };
    // Whether a scan now reads what before holds.
    bool scans_as(const scan_inputs& before) const;
    // What a scan now reads, into into.
    void note_scan_inputs(scan_inputs& into) const;
    // The signal polarities the panel must agree with: GCR's HSPOL, VSPOL, DEPOL, PCPOL.
    std::uint32_t polarities() const { return gcr_ & 0xF000'0000U; }
    bool running() const;
    // A fault to watch (a broken part stays broken across a reset): the reload interrupt never
    // comes again.
    void break_reload_interrupt() { reload_interrupt_broken_ = true; }

  private:
    struct layer {
        layer_registers written;
        layer_registers shadow;
        colour_table clut{};
    };
    std::uint32_t* layer_register(layer_registers& r, std::uint32_t offset);
    duration pixel_period() const;
    duration frame_length() const;
    instant next_blanking_after(instant t) const;
    void reload(instant at);
    void update_requests();
    static bool reserved_blend(const layer_registers& r);
    // The bytes a layer fetches from CFBAR on: its lines' pitch apart, the last one's length.
    static std::uint64_t layer_extent(const layer_registers& r);
    // The layer's frame buffer, if the controller's master can fetch it whole.
    const std::uint8_t* layer_memory(const layer_registers& r) const;
    // Blends a layer onto out; uniform holds out's colour while it has only one.
    void draw_layer(const layer& l, picture& out, unsigned first_column, unsigned first_row,
                    std::optional<std::uint32_t>& uniform) const;
    void picture_changes() const {
        if (picture_change_) {
            picture_change_();
        }
    }

    machine& core_;
    const rcc& clocks_;
    memory_map& bus_;
    complaints& complaints_;
    std::uint32_t sscr_ = 0, bpcr_ = 0, awcr_ = 0, twcr_ = 0, gcr_ = 0, srcr_ = 0, bccr_ = 0;
    std::uint32_t ier_ = 0, isr_ = 0, lipcr_ = 0;
    std::array<layer, 2> layers_{};
    // Frames count from here while the controller is on with a pixel clock.
    bool counting_ = false;
    instant frames_from_ = 0;
    duration pixel_ = 0;
    event_queue::handle reload_event_ = 0;
    bool reload_interrupt_broken_ = false;
    std::vector<std::function<void(instant)>> reload_observers_;
    std::function<void()> picture_change_;
};

}  // namespace emu
