// The image boots on the emulated board: the clock tree, the pins, the converter, the panel's
// bytes in order, the display controller's layer and the first screen, each against the
// reference manual's and the panel's values rather than the driver's.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "board/discovery_board.hpp"
#include "board/elf_image.hpp"
#include "program_runs.hpp"
#include "scenario/screen_text.hpp"
#include "support/panel_set_up_bytes.hpp"

namespace {

using namespace emulated_board;

class Boot : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(image_path().empty()) << "SEVRIN_IMAGE names the image under test";
        std::string error;
        image_ = emu::elf_image::load(image_path(), error);
        ASSERT_TRUE(image_) << error;
        board_.emplace(*image_);
        coverage_.emplace("emulated_board", *image_, *board_);
        board_->power_up();
        // Past the first put, which sets the panel up (about 0.34 s).
        board_->run_until(emu::milliseconds(500));
    }
    // Nothing the image did at boot is what the chip or the panel forbids.
    void TearDown() override {
        if (board_) {
            for (const auto& [what, seen] : board_->notes().all()) {
                ADD_FAILURE() << "the image " << what;
            }
        }
    }
    std::uint32_t read(emu::peripheral& block, std::uint32_t offset) {
        return block.read(offset, 4);
    }

    std::optional<emu::elf_image> image_;
    std::optional<emu::discovery_board> board_;
    std::optional<board_coverage> coverage_;  // gone before the board
};

TEST_F(Boot, TheClockTreeRunsAt180MHzFromTheCrystal) {
    emu::rcc& rcc = board_->clocks();
    // HSE and PLL on and ready; PLLSAI (the pixel clock) too.
    const std::uint32_t cr = read(rcc, 0x00);
    for (const unsigned bit : {16U, 17U, 24U, 25U, 28U, 29U}) {
        EXPECT_NE(cr & (1U << bit), 0U) << "RCC_CR bit " << bit;
    }
    // M 8, N 360, P /2, HSE, Q 7 (reserved bit 29 as at reset); PPRE1 /4, PPRE2 /2, SW and SWS
    // PLL; PLLSAI N 192, R 4, Q 7 and DIVR /8 for 6 MHz.
    EXPECT_EQ(read(rcc, 0x04), 0x2740'5A08U);
    EXPECT_EQ(read(rcc, 0x08), 0x0000'940AU);
    EXPECT_EQ(read(rcc, 0x88) & 0x7F00'7FC0U, 0x4700'3000U);
    EXPECT_EQ(read(rcc, 0x8C) & 0x0003'0000U, 0x0002'0000U);
    EXPECT_EQ(rcc.sysclk_hz(), 180'000'000U);
    EXPECT_EQ(rcc.apb1_hz(), 45'000'000U);
    EXPECT_EQ(rcc.apb2_hz(), 90'000'000U);
    EXPECT_EQ(rcc.lcd_clock_hz(), 6'000'000U);
    EXPECT_EQ(board_->core().core_cycle(), emu::period_of_hz(180'000'000));
    // Scale 1 with over-drive on, as 180 MHz needs; 5 wait states, prefetch and both caches.
    EXPECT_EQ(read(board_->power(), 0x00) & 0x3'C000U, 0x3'C000U);
    EXPECT_EQ(read(board_->power(), 0x04) & 0x3'0000U, 0x3'0000U);
    EXPECT_EQ(board_->flash_acr(), 0x705U);
}

TEST_F(Boot, TheLinesTheButtonAndTheConverterAreSetUp) {
    emu::gpio_port& d = board_->port(3);
    // PD12..PD15: outputs, push-pull, the fastest speed, no pulls, all low.
    EXPECT_EQ(read(d, 0x00) & 0xFF00'0000U, 0x5500'0000U);
    EXPECT_EQ(read(d, 0x04) & 0xF000U, 0U);
    EXPECT_EQ(read(d, 0x08) & 0xFF00'0000U, 0xFF00'0000U);
    EXPECT_EQ(read(d, 0x0C) & 0xFF00'0000U, 0U);
    EXPECT_EQ(read(d, 0x14) & 0xF000U, 0U);
    emu::gpio_port& a = board_->port(0);
    // PA0 an input with pull-down, PA5 analog.
    EXPECT_EQ(read(a, 0x00) & 0x0000'0C03U, 0x0000'0C00U);
    EXPECT_EQ(read(a, 0x0C) & 0x3U, 0x2U);
    // EXTI line 0 from port A, unmasked, rising edge only.
    EXPECT_EQ(board_->syscfg_block().port_of_line(0), 0);
    EXPECT_EQ(read(board_->exti_block(), 0x00) & 1U, 1U);
    EXPECT_EQ(read(board_->exti_block(), 0x08) & 1U, 1U);
    EXPECT_EQ(read(board_->exti_block(), 0x0C) & 1U, 0U);
    // The button's, the LTDC's and the DMA2D's interrupts on, at the top priority; SysTick
    // every 180,000 cycles on the processor clock, at the top priority too.
    const emu::exception_state& x = board_->core().exceptions();
    for (const int irq : {6, 88, 90}) {
        EXPECT_TRUE(x.irq_enabled(irq)) << "IRQ " << irq;
        EXPECT_EQ(x.priority_byte(emu::exception::first_irq + irq), 0U) << "IRQ " << irq;
    }
    EXPECT_EQ(x.priority_byte(emu::exception::systick), 0U);
    emu::system_control_space& scs = board_->core().scs();
    EXPECT_EQ(read(scs, 0x014), 179'999U);
    EXPECT_EQ(read(scs, 0x010) & 0x7U, 0x7U);
    // ADC1: APB2 / 4, 12 bits right-aligned, EOC at each conversion, on; channel 5 at 144
    // cycles, alone in the sequence.
    EXPECT_EQ(read(board_->adc_common_block(), 0x04), 0x0001'0000U);
    EXPECT_EQ(read(board_->adc1(), 0x04) & 0x0300'0100U, 0U);
    EXPECT_EQ(read(board_->adc1(), 0x08), 0x0000'0401U);
    EXPECT_EQ(read(board_->adc1(), 0x10) & 0x0003'8000U, 0x0003'0000U);
    EXPECT_EQ(read(board_->adc1(), 0x34) & 0x1FU, 5U);
    EXPECT_EQ(read(board_->adc1(), 0x2C) & 0x00F0'0000U, 0U);
}

TEST_F(Boot, ThePanelGetsItsBytesInOrderThenShowsTheLayer) {
    std::vector<emu::panel_byte> wanted;
    // The ILI9341's RGB-mode set-up (commands with their data; D/CX low for a command).
    for (const test_support::panel_set_up_byte& b : test_support::panel_set_up_sequence()) {
        wanted.push_back({0, b.value, b.data});
    }
    const std::vector<emu::panel_byte>& got = board_->panel().bytes();
    ASSERT_EQ(got.size(), wanted.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].value, wanted[k].value) << "byte " << k;
        EXPECT_EQ(got[k].data, wanted[k].data) << "byte " << k;
    }
    // 5 ms after reset first; 120 ms after sleep out before display on.
    EXPECT_GE(got.front().at, emu::milliseconds(5));
    const auto sleep_out = got.end() - 3;
    EXPECT_GE((got.end() - 2)->at - sleep_out->at, emu::milliseconds(120));
    EXPECT_TRUE(board_->panel().shows_rgb_input(board_->core().now()));
}

TEST_F(Boot, TheLayerShowsTheFirstReadingAtTheTopLeft) {
    emu::ltdc& ltdc = board_->display_controller();
    // The panel's timing (HSYNC 10, HBP 20, 240, HFP 10; VSYNC 2, VBP 2, 320, VFP 4), the
    // controller on with all polarities 0, a black background.
    EXPECT_EQ(read(ltdc, 0x08), 0x0009'0001U);
    EXPECT_EQ(read(ltdc, 0x0C), 0x001D'0003U);
    EXPECT_EQ(read(ltdc, 0x10), 0x010D'0143U);
    EXPECT_EQ(read(ltdc, 0x14), 0x0117'0147U);
    EXPECT_EQ(read(ltdc, 0x18) & 0xF001'0001U, 0x0000'0001U);
    EXPECT_EQ(read(ltdc, 0x2C), 0U);
    // Layer 1 over the whole active area: L8 through its colour table, opaque, one byte a pixel,
    // 320 lines of 240, from SRAM.
    EXPECT_EQ(read(ltdc, 0x84) & 0x13U, 0x11U);
    EXPECT_EQ(read(ltdc, 0x88), 0x010D'001EU);
    EXPECT_EQ(read(ltdc, 0x8C), 0x0143'0004U);
    EXPECT_EQ(read(ltdc, 0x94), 5U);
    EXPECT_EQ(read(ltdc, 0x98), 255U);
    EXPECT_EQ(read(ltdc, 0xB0), 0x00F0'00F3U);
    EXPECT_EQ(read(ltdc, 0xB4), 320U);
    const std::uint32_t buffer = read(ltdc, 0xAC);
    EXPECT_GE(buffer, 0x2000'0000U);
    EXPECT_LE(buffer, 0x2003'0000U - 240U * 320U);
    const auto rows = scenario::screen_text(board_->screen(), {0});
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], "0 mmHg");
}

// The screen is the last reload's picture, however late it is read: a colour table written after
// the reload shows from the next one on (the image's next put swaps its buffers). Its version
// changes with the picture only.
TEST_F(Boot, TheScreenIsTheLastReloadsPictureUntilTheNextReload) {
    emu::ltdc& ltdc = board_->display_controller();
    const std::uint32_t text_index = 1;  // the console's foreground
    constexpr std::uint32_t red = 0xFF'0000;
    ltdc.write(0xC4, text_index << 24 | red, 4);  // layer 1's CLUTWR
    const scenario::picture before = board_->screen();
    const auto text_pixel = std::find_if(before.pixels.begin(), before.pixels.end(),
                                         [](std::uint32_t p) { return p != 0; });
    ASSERT_NE(text_pixel, before.pixels.end());
    const auto at = static_cast<std::size_t>(text_pixel - before.pixels.begin());
    EXPECT_NE(before.pixels[at], red);
    const std::uint64_t version = board_->screen_version();
    board_->run_until(emu::milliseconds(800));
    EXPECT_EQ(board_->screen().pixels[at], red);
    // A changed picture has another version; the idle screen's next puts show the same one.
    const std::uint64_t red_version = board_->screen_version();
    EXPECT_NE(red_version, version);
    board_->run_until(emu::milliseconds(1500));
    EXPECT_EQ(board_->screen().pixels[at], red);
    EXPECT_EQ(board_->screen_version(), red_version);
}

}  // namespace
