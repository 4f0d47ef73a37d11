// The LCD-TFT controller (RM0090 16.3, 16.4, 16.7): layer registers take effect through their
// shadows, at once with SRCR.IMR or at the start of the first line after the active area with
// SRCR.VBR (VBR reads 1 until then); each reload sets RRIF, on IRQ 88 with RRIE. An L8 layer
// shows each index through its CLUT, blended by its constant alpha over the background colour.
#include "chip/ltdc.hpp"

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
constexpr std::uint32_t l1bfcr = 0xA0;
constexpr std::uint32_t l1cfbar = 0xAC;
constexpr std::uint32_t l1cfblr = 0xB0;
constexpr std::uint32_t l1cfblnr = 0xB4;
constexpr std::uint32_t l1clutwr = 0xC4;

constexpr std::uint32_t ltdcen = 1U << 0;
constexpr std::uint32_t imr = 1U << 0;
constexpr std::uint32_t vbr = 1U << 1;
constexpr std::uint32_t rrif = 1U << 3;
constexpr std::uint32_t len = 1U << 0;
constexpr std::uint32_t cluten = 1U << 4;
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
        {"a window of 10 x 10", 0x0405, 255, 0x0027'001E, 0x000D'0004, colour, false},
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

}  // namespace
