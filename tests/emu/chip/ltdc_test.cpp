// The LCD-TFT controller (RM0090 16.3, 16.4, 16.7): layer registers take effect through their
// shadows, at once with SRCR.IMR or at the start of the first line after the active area with
// SRCR.VBR (VBR reads 1 until then); each reload sets RRIF, on IRQ 88 with RRIE. An L8 layer
// shows each index through its CLUT, blended by its constant alpha over the background colour.
// Each layer blends as BF1 x C + BF2 x Cs, bottom up, its default colour outside its window and
// everywhere while it is off.
#include "chip/ltdc.hpp"

#include <cstdlib>
#include <vector>

#include "chip/complaints.hpp"
#include "chip_fixture.hpp"

namespace {

using emu::milliseconds;
using emu_test::read_register;
using emu_test::write_register;

constexpr std::uint32_t sscr = 0x08;
constexpr std::uint32_t bpcr = 0x0C;
constexpr std::uint32_t awcr = 0x10;
constexpr std::uint32_t twcr = 0x14;
constexpr std::uint32_t gcr = 0x18;
constexpr std::uint32_t srcr = 0x24;
constexpr std::uint32_t bccr = 0x2C;
constexpr std::uint32_t ier = 0x34;
constexpr std::uint32_t isr = 0x38;
constexpr std::uint32_t icr = 0x3C;
// Layer 1.
constexpr std::uint32_t l1cr = 0x84;
constexpr std::uint32_t l1whpcr = 0x88;
constexpr std::uint32_t l1wvpcr = 0x8C;
constexpr std::uint32_t l1pfcr = 0x94;
constexpr std::uint32_t l1cacr = 0x98;
constexpr std::uint32_t l1dccr = 0x9C;
constexpr std::uint32_t l1bfcr = 0xA0;
constexpr std::uint32_t l1cfbar = 0xAC;
constexpr std::uint32_t l1cfblr = 0xB0;
constexpr std::uint32_t l1cfblnr = 0xB4;
constexpr std::uint32_t l1clutwr = 0xC4;
constexpr std::uint32_t layer_stride = 0x80;  // layer 2's registers follow

constexpr std::uint32_t ltdcen = 1U << 0;
constexpr std::uint32_t imr = 1U << 0;
constexpr std::uint32_t vbr = 1U << 1;
constexpr std::uint32_t rrif = 1U << 3;
constexpr std::uint32_t len = 1U << 0;
constexpr std::uint32_t cluten = 1U << 4;
constexpr std::uint32_t argb8888 = 0;
constexpr std::uint32_t l8 = 5;
constexpr std::uint32_t pllsaion = 1U << 28;

// The panel's timing: 10 + 20 + 240 + 10 pixels a line, 2 + 2 + 320 + 4 lines a frame.
constexpr std::uint32_t total_width = 280;
constexpr std::uint32_t accumulated_active_height = 323;
constexpr std::uint32_t frame_lines = 328;
// PLLSAI at reset from HSI: 16 MHz / 16 * 192 / 2 / 2 = 48 MHz.
constexpr emu::duration pixel = emu::period_of_hz(48'000'000);
constexpr emu::duration line = total_width * pixel;

class Ltdc : public emu_test::chip_test {
  protected:
    Ltdc() {
        add_memory();
        controller.reset();
        clocks.on_clock_change([this] { controller.clock_changed(); });
        clocks.write(0x00, clocks.read(0x00, 4) | pllsaion, 4);
        wait(milliseconds(1));
        set_timing();
        controller.on_reload([this](emu::instant at) { reloads.push_back(at); });
    }
    void set_timing() {
        write_register(controller, sscr, 0x0009'0001);
        write_register(controller, bpcr, 0x001D'0003);
        write_register(controller, awcr, 0x010D'0143);
        write_register(controller, twcr, 0x0117'0147);
    }
    void start() {
        write_register(controller, gcr, ltdcen);
        started = core.now();
    }
    // Layer 1 in a window (WHPCR, WVPCR): L8, 240 bytes a line, 320 lines, from SRAM.
    void l8_layer(std::uint32_t window_h, std::uint32_t window_v) {
        write_register(controller, l1whpcr, window_h);
        write_register(controller, l1wvpcr, window_v);
        write_register(controller, l1pfcr, l8);
        write_register(controller, l1cfbar, sram_base);
        write_register(controller, l1cfblr, 240U << 16 | (240U + 3U));
        write_register(controller, l1cfblnr, 320);
        write_register(controller, l1cr, len | cluten);
    }

    // Layer 1 or 2 in a window of 10 x 10 pixels at the top left of the active area, ARGB 8888,
    // every pixel argb, from SRAM at offset.
    void argb_layer(std::uint32_t layer, std::uint32_t argb, std::uint32_t offset) {
        const std::uint32_t registers = (layer - 1) * layer_stride;
        std::uint8_t* pixels = core.bus().ram(sram_base + offset, 10 * 10 * 4);
        ASSERT_NE(pixels, nullptr);
        for (std::uint32_t k = 0; k < 10 * 10 * 4; ++k) {
            pixels[k] = static_cast<std::uint8_t>(argb >> (8 * (k % 4)));
        }
        write_register(controller, registers + l1whpcr, 0x0027'001E);
        write_register(controller, registers + l1wvpcr, 0x000D'0004);
        write_register(controller, registers + l1pfcr, argb8888);
        write_register(controller, registers + l1cfbar, sram_base + offset);
        write_register(controller, registers + l1cfblr, 40U << 16 | (40U + 3U));
        write_register(controller, registers + l1cfblnr, 10);
    }
    // Channel by channel within one step: the manual gives the formula, not its rounding.
    static void expect_near(std::uint32_t shown, std::uint32_t expected) {
        for (unsigned shift = 0; shift < 24; shift += 8) {
            const int a = static_cast<int>((shown >> shift) & 0xFFU);
            const int b = static_cast<int>((expected >> shift) & 0xFFU);
            EXPECT_LE(std::abs(a - b), 1) << std::hex << shown << " for " << expected;
        }
    }

    emu::complaints notes;
    emu::ltdc controller{core, clocks, core.bus(), notes};
    std::vector<emu::instant> reloads;
    emu::instant started = 0;
};

TEST_F(Ltdc, AVerticalBlankingReloadWaitsForTheFirstLineAfterTheActiveArea) {
    start();
    write_register(controller, ier, rrif);
    const emu::instant first_blanking = started + (accumulated_active_height + 1) * line;
    const emu::duration frame = frame_lines * line;

    wait(milliseconds(1));  // into the active area of the first frame, 1.9 ms long
    write_register(controller, l1cfbar, sram_base + 0x100);
    write_register(controller, srcr, vbr);
    wait_until(first_blanking - 1);
    EXPECT_TRUE(reloads.empty());
    EXPECT_EQ(read_register(controller, srcr), vbr);
    EXPECT_EQ(read_register(controller, isr) & rrif, 0U);
    wait_until(first_blanking);
    EXPECT_EQ(reloads, (std::vector<emu::instant>{first_blanking}));
    EXPECT_EQ(read_register(controller, srcr), 0U);
    EXPECT_NE(read_register(controller, isr) & rrif, 0U);
    EXPECT_TRUE(core.exceptions().irq_line(emu::ltdc::irq));

    write_register(controller, icr, rrif);
    EXPECT_FALSE(core.exceptions().irq_line(emu::ltdc::irq));
    // Asked for during the blanking: the next frame's.
    wait(line);
    write_register(controller, srcr, vbr);
    wait_until(first_blanking + frame);
    EXPECT_EQ(reloads, (std::vector<emu::instant>{first_blanking, first_blanking + frame}));
}

TEST_F(Ltdc, AnImmediateReloadHappensAtTheWriteAndAlsoFlagsIt) {
    start();
    wait(milliseconds(3));
    write_register(controller, srcr, imr);
    EXPECT_EQ(reloads, (std::vector<emu::instant>{core.now()}));
    EXPECT_EQ(read_register(controller, srcr), 0U);
    EXPECT_NE(read_register(controller, isr) & rrif, 0U);
    EXPECT_FALSE(core.exceptions().irq_line(emu::ltdc::irq));  // RRIE is clear
}

TEST_F(Ltdc, AnL8LayerShowsItsClutColoursByItsConstantAlphaOverTheBackground) {
    struct blend_case {
        const char* name;
        std::uint32_t bfcr;
        std::uint32_t constant_alpha;
        std::uint32_t window_h, window_v;
        std::uint32_t shown;  // index 1 over the background
        bool whole_screen;
    };
    constexpr std::uint32_t background = 0x0000'FF00;
    constexpr std::uint32_t colour = 0x00FF'0000;
    constexpr std::uint32_t other_colour = 0x0000'00FF;
    const blend_case cases[] = {
        {"opaque, constant alpha factors", 0x0405, 255, 0x010D'001E, 0x0143'0004, colour, true},
        {"opaque, reset factors", 0x0607, 255, 0x010D'001E, 0x0143'0004, colour, true},
        {"half, constant alpha factors", 0x0405, 128, 0x010D'001E, 0x0143'0004, 0x0080'7F00, true},
        {"half, reset factors", 0x0607, 128, 0x010D'001E, 0x0143'0004, 0x0080'7F00, true},
        {"a window of 10 x 10", 0x0607, 255, 0x0027'001E, 0x000D'0004, colour, false},
    };
    constexpr std::size_t frame_bytes = std::size_t{240} * 320;
    std::uint8_t* frame = core.bus().ram(sram_base, frame_bytes);
    ASSERT_NE(frame, nullptr);
    for (std::size_t k = 0; k < frame_bytes; ++k) {
        frame[k] = k % 2 == 0 ? 1 : 2;  // even columns index 1, odd ones index 2
    }
    for (const blend_case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        set_timing();
        l8_layer(c.window_h, c.window_v);
        write_register(controller, l1bfcr, c.bfcr);
        write_register(controller, l1cacr, c.constant_alpha);
        write_register(controller, bccr, background);
        write_register(controller, l1clutwr, 1U << 24 | colour);
        write_register(controller, l1clutwr, 2U << 24 | other_colour);
        write_register(controller, srcr, imr);
        start();

        const emu::picture screen = controller.scan_out();
        EXPECT_EQ(screen.at(0, 0), c.shown);
        EXPECT_EQ(screen.at(8, 9), c.shown);
        EXPECT_EQ(screen.at(1, 0), c.constant_alpha == 255 ? other_colour : 0x0000'7F80U);
        EXPECT_EQ(screen.at(10, 10), c.whole_screen ? c.shown : background);
        EXPECT_EQ(screen.at(238, 319), c.whole_screen ? c.shown : background);
    }
}

TEST_F(Ltdc, ALayerBlendsBf1TimesItsColourPlusBf2TimesTheColourBelow) {
    // C: alpha 0x80 (PA 0.5), red FF, blue 40; below it the background 40 FF 80.
    constexpr std::uint32_t colour = 0x80FF'0040;
    constexpr std::uint32_t background = 0x0040'FF80;
    constexpr std::uint32_t blue_half = 0x8000'00FF;  // a default colour of alpha 0x80
    struct blend_case {
        const char* name;
        std::uint32_t bf1, bf2, constant_alpha, default_colour;
        bool on;
        std::uint32_t inside, outside;  // in the window and beyond it
    };
    const blend_case cases[] = {
        {"CA and 1 - CA", 4, 5, 255, 0, true, 0xFF0040, 0x000000},
        {"PA x CA and 1 - PA x CA", 6, 7, 255, 0, true, 0xA07F60, background},
        {"CA and 1 - CA at half", 4, 5, 128, 0, true, 0xA07F60, 0x207F40},
        {"PA x CA and 1 - PA x CA at half", 6, 7, 128, 0, true, 0x70BF70, background},
        {"PA x CA and 1 - CA", 6, 5, 255, 0, true, 0x800020, 0x000000},
        {"CA and 1 - PA x CA, saturated", 4, 7, 255, 0, true, 0xFF7F80, background},
        {"the default colour outside the window", 6, 7, 255, blue_half, true, 0xA07F60, 0x207FC0},
        {"a layer off shows its default colour", 6, 7, 255, blue_half, false, 0x207FC0, 0x207FC0},
        {"a layer off at its reset factors and colour", 6, 7, 255, 0, false, background,
         background},
    };
    for (const blend_case& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        set_timing();
        argb_layer(1, colour, 0);
        write_register(controller, l1cr, c.on ? len : 0U);
        write_register(controller, l1bfcr, c.bf1 << 8 | c.bf2);
        write_register(controller, l1cacr, c.constant_alpha);
        write_register(controller, l1dccr, c.default_colour);
        write_register(controller, bccr, background);
        write_register(controller, srcr, imr);
        start();

        const emu::picture screen = controller.scan_out();
        expect_near(screen.at(0, 0), c.inside);
        expect_near(screen.at(9, 9), c.inside);
        expect_near(screen.at(10, 0), c.outside);
        expect_near(screen.at(239, 319), c.outside);
    }
    EXPECT_TRUE(notes.all().empty());
}

TEST_F(Ltdc, LayerTwoBlendsOverLayerOneBlendedOverTheBackground) {
    // Layer 1 green at half over a black background, then layer 2 red at half over that.
    argb_layer(1, 0xFF00'FF00, 0);
    argb_layer(2, 0xFFFF'0000, 0x1000);
    write_register(controller, l1cacr, 128);
    write_register(controller, l1cr, len);
    write_register(controller, layer_stride + l1cacr, 128);
    write_register(controller, layer_stride + l1cr, len);
    write_register(controller, srcr, imr);
    start();
    expect_near(controller.scan_out().at(0, 0), 0x80'4000);
}

// What the controller cannot send is found by each reload's check, and the layer is left out of
// the picture: a reserved blending factor; a frame buffer in CCM, which its master cannot reach
// (a transfer error, TERRIF at once).
TEST_F(Ltdc, AReloadsCheckFindsWhatTheControllerCannotSend) {
    constexpr std::uint32_t terrif = 1U << 2;
    struct check_case {
        const char* name;
        std::uint32_t bfcr;
        std::uint32_t cfbar;
        const char* complaint;
        bool transfer_error;
    };
    const check_case cases[] = {
        {"a reserved factor", 0x0207, sram_base, "LTDC layer 1 blends by a reserved factor", false},
        {"a buffer in CCM", 0x0607, ccm_base,
         "LTDC layer fetches from memory the controller cannot reach", true},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::complaints seen;
        emu::ltdc display{core, clocks, core.bus(), seen};
        display.reset();  // the pixel clock runs already: GCR's write starts the frames
        write_register(display, sscr, 0x0009'0001);
        write_register(display, bpcr, 0x001D'0003);
        write_register(display, awcr, 0x010D'0143);
        write_register(display, twcr, 0x0117'0147);
        write_register(display, l1whpcr, 0x0027'001E);
        write_register(display, l1wvpcr, 0x000D'0004);
        write_register(display, l1pfcr, argb8888);
        write_register(display, l1cfbar, c.cfbar);
        write_register(display, l1cfblr, 40U << 16 | (40U + 3U));
        write_register(display, l1cfblnr, 10);
        write_register(display, l1bfcr, c.bfcr);
        write_register(display, l1cr, len);
        write_register(display, bccr, 0x12'3456);
        write_register(display, gcr, ltdcen);
        write_register(display, srcr, imr);
        EXPECT_EQ(display.scan_out().at(0, 0), 0x12'3456U);  // the background alone
        EXPECT_TRUE(seen.all().empty());                     // a scan complains of nothing
        display.check_layers();
        ASSERT_EQ(seen.all().size(), 1U);
        EXPECT_EQ(seen.all().begin()->first, c.complaint);
        EXPECT_EQ((read_register(display, isr) & terrif) != 0, c.transfer_error);
    }
}

}  // namespace
