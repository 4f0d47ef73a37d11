// The console on the chip against fake display hardware: the set-up on the first put (pixel
// clock, pins, the panel's bytes over SPI5, the controller and its layer), the swap at vertical
// blanking, the copy by the DMA2D, the drive lines PD12..PD15, and every wait that never ends.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "board/common/frame_buffer.hpp"
#include "board/common/text_console.hpp"
#include "board/lcd_std_out.hpp"
#include "board/stm32f429/display.hpp"
#include "board/stm32f429/registers/dma2d.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/iwdg.hpp"
#include "board/stm32f429/registers/ltdc.hpp"
#include "board/stm32f429/registers/nvic.hpp"
#include "board/stm32f429/registers/rcc.hpp"
#include "board/stm32f429/registers/spi.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "board/stm32f429/reset_cause.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "fake_chip.hpp"
#include "support/panel_set_up_bytes.hpp"

namespace {

namespace reg = stm32::registers;
namespace display = stm32::display;
using stm32::device::gpio_port;
using enum stm32::device::gpio_port;

// What the registers hold of an address: its low 32 bits.
std::uint32_t register_address(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

board::frame_buffer* buffer_at(std::uint32_t address) {
    for (board::frame_buffer& buffer : display::buffers) {
        if (register_address(&buffer) == address) {
            return &buffer;
        }
    }
    return nullptr;
}

reg::gpio_block& port(gpio_port p) {
    return reg::gpio(p);
}

bool level(gpio_port p, unsigned pin) {
    return (port(p).odr.stored >> pin & 1U) != 0;
}

// One byte as the panel received it.
struct panel_byte {
    std::uint8_t value;
    bool data;         // PD13 high
    bool selected;     // PC2 low
    bool gyro_idle;    // PC1 high
    std::uint64_t ms;  // kernel ticks when it went out
};

// The display hardware: PLLSAI locks, SPI5 shifts bytes, the controller reloads at the
// vertical blanking after a request (after blanking_after further sleeps of the processor), the
// DMA2D copies what its registers describe. Each part can be made to stay silent.
class display_hardware {
  public:
    explicit display_hardware(fake::chip& chip) : chip_{chip} {
        // The clock moves while the driver polls: a flag that never comes ends in its timeout.
        fake::run_systick(100);
        fake::latch_outputs(gpio_c);
        fake::latch_outputs(gpio_d);
        // The drive lines as the monitor leaves them: push-pull outputs at 100 MHz, all low.
        reg::gpio_block& d = port(gpio_d);
        d.moder.stored = 0x5500'0000;
        d.ospeedr.stored = 0xFF00'0000;

        reg::rcc_block& rcc = reg::rcc();
        chip.on_write[fake::address_of(rcc.cr)] = [this](std::uint32_t& s, std::uint32_t v) {
            s = v;
            if (pll_locks && (v & reg::rcc_bits::pllsaion) != 0) {
                s = s | reg::rcc_bits::pllsairdy;
            }
        };
        reg::spi_block& spi = reg::spi5();
        chip.on_read[fake::address_of(spi.sr)] = [this](std::uint32_t&) {
            return reg::spi_bits::txe | (spi_answers ? reg::spi_bits::rxne : 0U) |
                   (spi_stays_busy ? reg::spi_bits::bsy : 0U);
        };
        chip.on_write[fake::address_of(spi.dr)] = [this](std::uint32_t&, std::uint32_t v) {
            panel.push_back({static_cast<std::uint8_t>(v), level(gpio_d, 13), !level(gpio_c, 2),
                             level(gpio_c, 1), stm32::tick_kernel::state.ticks});
        };

        reg::ltdc_block& ltdc = reg::ltdc();
        chip.on_write[fake::address_of(ltdc.srcr)] = [this](std::uint32_t&, std::uint32_t v) {
            reload_requested = (v & reg::ltdc_bits::vbr) != 0;
        };
        chip.on_write[fake::address_of(ltdc.icr)] = [&ltdc](std::uint32_t&, std::uint32_t v) {
            ltdc.isr.stored = ltdc.isr.stored & ~v;
        };
        chip.on_wait_for_interrupt = [this] {
            sleeps_masked = sleeps_masked && chip_.primask;
            sleeps_with_motor_line_high += level(gpio_d, 13) ? 1 : 0;
            fake::advance_to_next_tick();
            if (reload_requested && blanking_comes && blanking_after-- <= 0) {
                reload_requested = false;
                reg::ltdc().isr.stored = reg::ltdc().isr.stored | reg::ltdc_bits::register_reload;
                ltdc_pending = true;
            }
        };
        chip.on_interrupts_enabled = [this] {
            fake::take_pending_systick();
            if (ltdc_pending) {
                ltdc_pending = false;
                in_handler(display::ltdc_handler);
                ++reloads;
            }
            if (dma2d_pending) {
                dma2d_pending = false;
                in_handler(display::dma2d_handler);
            }
        };

        reg::dma2d_block& dma2d = reg::dma2d();
        chip.on_write[fake::address_of(dma2d.cr)] = [this](std::uint32_t& s, std::uint32_t v) {
            s = v & ~reg::dma2d_bits::start;
            if ((v & reg::dma2d_bits::start) == 0) {
                return;
            }
            ++copies;
            std::uint32_t& isr = reg::dma2d().isr.stored;
            if (copy_fails) {
                isr = isr | reg::dma2d_bits::transfer_error;
                dma2d_pending = (v & reg::dma2d_bits::teie) != 0;
            } else if (copy_completes) {
                copy_as_described();
                isr = isr | reg::dma2d_bits::transfer_complete;
            }
        };
        chip.on_write[fake::address_of(dma2d.ifcr)] = [](std::uint32_t&, std::uint32_t v) {
            std::uint32_t& isr = reg::dma2d().isr.stored;
            isr = isr & ~v;
        };
    }
    display_hardware(const display_hardware&) = delete;
    display_hardware& operator=(const display_hardware&) = delete;

    bool pll_locks = true;
    bool spi_answers = true;
    bool spi_stays_busy = false;
    bool blanking_comes = true;
    int blanking_after = 0;
    bool copy_completes = true;
    bool copy_fails = false;

    std::vector<panel_byte> panel;
    bool sleeps_masked = true;
    int sleeps_with_motor_line_high = 0;
    int reloads = 0;
    int copies = 0;

  private:
    void in_handler(void (*handler)()) {
        chip_.in_handler = true;
        handler();
        chip_.in_handler = false;
    }

    // Where a transfer of lines of pixels + offset 32-bit pixels (the last without its offset)
    // from address lies, as an index into a frame buffer; null unless inside one and aligned.
    static board::colour_index* span_at(std::uint32_t address, std::size_t pixels,
                                        std::size_t offset, std::size_t lines) {
        const std::size_t bytes = 4 * ((pixels + offset) * (lines - 1) + pixels);
        for (board::frame_buffer& buffer : display::buffers) {
            const std::uint32_t start = register_address(&buffer);
            if (address >= start && address - start + bytes <= sizeof(buffer) && address % 4 == 0) {
                return &buffer.pixels[address - start];
            }
        }
        return nullptr;
    }

    // Memory to memory, 32-bit pixels (the colour modes' reset value): NL lines of PL pixels,
    // each line of the source and the output followed by FGOR and OOR pixels left alone.
    static void copy_as_described() {
        const reg::dma2d_block& d = reg::dma2d();
        ASSERT_EQ(d.cr.stored & reg::dma2d_bits::mode, 0U) << "not memory to memory";
        ASSERT_EQ((d.fgpfccr.stored & 0xFU) | (d.opfccr.stored & 7U), 0U) << "not ARGB8888";
        const std::size_t pixels = d.nlr.stored >> 16 & 0x3FFFU;
        const std::size_t lines = d.nlr.stored & 0xFFFFU;
        ASSERT_TRUE(pixels > 0 && lines > 0) << "a transfer of no pixels";
        const std::size_t from_offset = d.fgor.stored & 0x3FFFU;
        const std::size_t to_offset = d.oor.stored & 0x3FFFU;
        const board::colour_index* from = span_at(d.fgmar.stored, pixels, from_offset, lines);
        board::colour_index* to = span_at(d.omar.stored, pixels, to_offset, lines);
        ASSERT_TRUE(from != nullptr && to != nullptr) << "a copy outside the frame buffers";
        for (std::size_t line = 0; line < lines; ++line) {
            std::memmove(to + 4 * (pixels + to_offset) * line,
                         from + 4 * (pixels + from_offset) * line, 4 * pixels);
        }
    }

    fake::chip& chip_;
    bool reload_requested = false;
    bool ltdc_pending = false;
    bool dma2d_pending = false;
};

class ConsoleTest : public fake::chip_test {
  protected:
    static const board::frame_buffer& visible() {
        const board::frame_buffer* shown = buffer_at(reg::ltdc().layer1.cfbar.stored);
        EXPECT_TRUE(shown != nullptr);
        return shown != nullptr ? *shown : display::buffers[0];
    }
    static board::frame_buffer blank() {
        board::frame_buffer b{};
        b.fill(board::colour_index::background);
        return b;
    }

    display_hardware hardware_{chip_};
    std::vector<panel_byte>& panel = hardware_.panel;
};

using ConsoleSetUpTest = ConsoleTest;

TEST_F(ConsoleSetUpTest, PixelClockFromPllsaiAt6MhzAndTheClocksOfPortsSpi5LtdcAndDma2d) {
    reg::rcc_block& rcc = reg::rcc();
    rcc.pllsaicfgr.stored = 0x2400'3000 | 0x8000'003FU;  // its reset value, reserved bits set
    rcc.dckcfgr.stored = 0x0100'1F1F;                    // other dividers: they stay
    lcd_std_out::put(0, 0, "");
    EXPECT_EQ(rcc.pllsaicfgr.stored, 0x4700'3000U | 0x8000'003FU);  // N 192, Q 7, R 4
    EXPECT_EQ(rcc.dckcfgr.stored, 0x0102'1F1FU);                    // PLLSAIDIVR /8
    EXPECT_NE(rcc.cr.stored & reg::rcc_bits::pllsaion, 0U);
    // PLLSAI is configured while off.
    const std::vector<std::uintptr_t> order = chip_.written_addresses();
    const auto first = [&](const stm32::mmio::reg32& r) {
        return std::find(order.begin(), order.end(), fake::address_of(r)) - order.begin();
    };
    EXPECT_LT(first(rcc.pllsaicfgr), first(rcc.cr));
    EXPECT_LT(first(rcc.dckcfgr), first(rcc.cr));
    // Ports A, B, C, D, F, G and the DMA2D; SPI5 and the controller.
    EXPECT_EQ(rcc.ahb1enr.stored, 0b110'1111U | 1U << 23);
    EXPECT_EQ(rcc.apb2enr.stored, 1U << 20 | 1U << 26);
}

TEST_F(ConsoleSetUpTest, PinsTakeTheirAlternateFunctions) {
    struct pin {
        gpio_port port;
        unsigned number;
        std::uint32_t alternate_function;
    };
    const std::array<pin, 24> pins{{
        // R2..R7
        {gpio_c, 10, 14},
        {gpio_b, 0, 9},
        {gpio_a, 11, 14},
        {gpio_a, 12, 14},
        {gpio_b, 1, 9},
        {gpio_g, 6, 14},
        // G2..G7
        {gpio_a, 6, 14},
        {gpio_g, 10, 9},
        {gpio_b, 10, 14},
        {gpio_b, 11, 14},
        {gpio_c, 7, 14},
        {gpio_d, 3, 14},
        // B2..B7
        {gpio_d, 6, 14},
        {gpio_g, 11, 14},
        {gpio_g, 12, 9},
        {gpio_a, 3, 14},
        {gpio_b, 8, 14},
        {gpio_b, 9, 14},
        // HSYNC, VSYNC, DE, CLK; SPI5 SCK and MOSI
        {gpio_c, 6, 14},
        {gpio_a, 4, 14},
        {gpio_f, 10, 14},
        {gpio_g, 7, 14},
        {gpio_f, 7, 5},
        {gpio_f, 9, 5},
    }};
    lcd_std_out::put(0, 0, "");
    for (const pin& p : pins) {
        const reg::gpio_block& b = port(p.port);
        // Built by appending: GCC 12 at -O2 flags "P" + std::string&& with a false
        // -Wrestrict (its bug 105329).
        std::string name{'P', static_cast<char>('A' + static_cast<int>(p.port))};
        name += std::to_string(p.number);
        EXPECT_EQ(b.moder.stored >> (2 * p.number) & 3U, 2U) << name;
        EXPECT_EQ(b.otyper.stored >> p.number & 1U, 0U) << name;
        EXPECT_EQ(b.afr[p.number / 8].stored >> (4 * (p.number % 8)) & 0xFU, p.alternate_function)
            << name;
    }
    // The two chip selects: outputs, high.
    EXPECT_EQ(port(gpio_c).moder.stored & 0b1111U << 2, 0b0101U << 2);
    EXPECT_TRUE(level(gpio_c, 1));
    EXPECT_TRUE(level(gpio_c, 2));
}

using test_support::panel_command;
const auto& before_first_wait = test_support::panel_before_first_wait;
const auto& before_second_wait = test_support::panel_before_second_wait;

TEST_F(ConsoleSetUpTest, ThePanelGetsItsBytesEachSelectedWithItsCommandOrDataLevel) {
    lcd_std_out::put(0, 0, "");
    const std::vector<test_support::panel_set_up_byte> expected =
        test_support::panel_set_up_sequence();
    const auto data_bytes = static_cast<std::size_t>(
        std::count_if(expected.begin(), expected.end(), [](const auto& b) { return b.data; }));
    ASSERT_EQ(panel.size(), expected.size());
    for (std::size_t i = 0; i < panel.size(); ++i) {
        const panel_byte& b = panel[i];
        EXPECT_EQ(b.value, expected[i].value) << "byte " << i;
        EXPECT_EQ(b.data, expected[i].data) << "byte " << i << ": command/data level";
        EXPECT_TRUE(b.selected) << "byte " << i;
        EXPECT_TRUE(b.gyro_idle) << "byte " << i;
    }
    // Selected for each byte alone: PC2 low, then high again, once a byte.
    std::vector<std::uint32_t> select_writes;
    for (const std::uint32_t v : chip_.writes_to(port(gpio_c).bsrr)) {
        if ((v & (1U << 2 | 1U << 18)) != 0) {
            select_writes.push_back(v & (1U << 2 | 1U << 18));
        }
    }
    ASSERT_EQ(select_writes.size(), 1 + 2 * panel.size());  // the first: high before output
    for (std::size_t i = 1; i < select_writes.size(); ++i) {
        EXPECT_EQ(select_writes[i], i % 2 == 1 ? 1U << 18 : 1U << 2) << "write " << i;
    }
    // Master, software select, mode 0, 8 bit, MSB first, APB2 / 16; enabled after that.
    EXPECT_EQ(chip_.writes_to(reg::spi5().cr1), (std::vector<std::uint32_t>{0x031C, 0x035C}));
    // PD13 is the motor line: raised once for each data byte alone, and low at every sleep, the
    // panel's long waits among them.
    std::size_t motor_line_raised = 0;
    for (const std::uint32_t v : chip_.writes_to(port(gpio_d).bsrr)) {
        motor_line_raised += (v & 1U << 13) != 0 ? 1 : 0;
    }
    EXPECT_EQ(motor_line_raised, data_bytes);
    EXPECT_EQ(hardware_.sleeps_with_motor_line_high, 0);
}

TEST_F(ConsoleSetUpTest, ThePanelWaitsAfterItsResetTheFirstMemoryWriteAndSleepOut) {
    // The panel is reset with the MCU, and the clock starts at 0 then. Its first command waits
    // 5 ms after a power-on reset, which finds it asleep, and 120 ms after any other, which may
    // find it out of sleep. RCC_CSR's flags as the start-up kept them: BORRSTF 25, PINRSTF 26,
    // PORRSTF 27, SFTRSTF 28, IWDGRSTF 29.
    struct reset_case {
        const char* name;
        std::uint32_t flags;
        std::uint64_t first_command_ms;
    };
    const std::array<reset_case, 5> cases{{
        {"power-on", 0x0E00'0000, 5},
        {"the reset pin", 0x0400'0000, 120},
        {"a software reset", 0x1400'0000, 120},
        {"the watchdog", 0x2400'0000, 120},
        {"a brown-out", 0x0600'0000, 120},
    }};
    std::size_t end_of_first = 0;
    for (const panel_command& c : before_first_wait) {
        end_of_first += 1 + c.data.size();
    }
    std::size_t end_of_second = end_of_first;
    for (const panel_command& c : before_second_wait) {
        end_of_second += 1 + c.data.size();
    }
    for (const reset_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        display_hardware hardware{fake::the_chip()};
        stm32::reset_cause::flags = c.flags;
        lcd_std_out::put(0, 0, "");
        const std::vector<panel_byte>& sent = hardware.panel;
        ASSERT_GT(sent.size(), end_of_second);
        // No sooner, and no needless wait: the tick after.
        EXPECT_GE(sent.front().ms, c.first_command_ms);
        EXPECT_LE(sent.front().ms, c.first_command_ms + 1);
        EXPECT_GE(sent[end_of_first].ms - sent[end_of_first - 1].ms, 200U);
        EXPECT_GE(sent[end_of_second].ms - sent[end_of_second - 1].ms, 120U);
    }
}

TEST_F(ConsoleSetUpTest, TheDriveLinesComeBackAsTheyWereAndTheSdramStaysOff) {
    struct lines_case {
        const char* name;
        std::uint32_t moder, otyper, ospeedr, pupdr, odr;  // of PD12..PD15
    };
    const std::array<lines_case, 3> cases{{
        {"outputs, all low", 0x5500'0000, 0, 0xFF00'0000, 0, 0},
        {"outputs, all high: pumping", 0x5500'0000, 0, 0xFF00'0000, 0, 0xF000},
        {"not configured yet: PD13 a pulled-down input", 0x5100'0000, 0x2000, 0x0C00'0000,
         0x0800'0000, 0x1000},
    }};
    constexpr std::uint32_t lines_2_bits = 0xFF00'0000;
    constexpr std::uint32_t lines = 0xF000;
    for (const lines_case& c : cases) {
        fake::reset();
        display_hardware hardware{fake::the_chip()};
        reg::gpio_block& d = port(gpio_d);
        d.moder.stored = c.moder;
        d.otyper.stored = c.otyper;
        d.ospeedr.stored = c.ospeedr;
        d.pupdr.stored = c.pupdr;
        d.odr.stored = c.odr;
        lcd_std_out::put(0, 0, "");
        EXPECT_EQ(d.moder.stored & lines_2_bits, c.moder) << c.name;
        EXPECT_EQ(d.otyper.stored & lines, c.otyper) << c.name;
        EXPECT_EQ(d.ospeedr.stored & lines_2_bits, c.ospeedr) << c.name;
        EXPECT_EQ(d.pupdr.stored & lines_2_bits, c.pupdr) << c.name;
        EXPECT_EQ(d.afr[1].stored & 0xFFFF'0000U, 0U) << c.name;
        EXPECT_EQ(d.odr.stored & lines, c.odr) << c.name;
        // Only PD13 ever moved: PD12 (the panel's read strobe, unused on the serial bus) and
        // the SDRAM's PD14/PD15 saw no write.
        for (const std::uint32_t v : fake::the_chip().writes_to(d.bsrr)) {
            EXPECT_EQ(v & 0xD000'D000U, 0U) << c.name;
        }
        // Neither the FMC nor its clock (AHB3ENR).
        for (const std::uintptr_t a : fake::the_chip().written_addresses()) {
            EXPECT_FALSE(a >= 0xA000'0000 && a < 0xA000'1000) << c.name;
            EXPECT_NE(a, fake::address_of(reg::rcc().ahb3enr)) << c.name;
        }
    }
}

TEST_F(ConsoleSetUpTest, TheControllerShowsOneL8LayerWithTheTwoColoursOverTheWholePanel) {
    reg::ltdc_block& ltdc = reg::ltdc();
    ltdc.gcr.stored = 0xF000'2220;  // polarities inverted, the read-only dither widths
    lcd_std_out::put(0, 0, "");
    EXPECT_EQ(ltdc.sscr.stored, 0x0009'0001U);
    EXPECT_EQ(ltdc.bpcr.stored, 0x001D'0003U);
    EXPECT_EQ(ltdc.awcr.stored, 0x010D'0143U);
    EXPECT_EQ(ltdc.twcr.stored, 0x0117'0147U);
    EXPECT_EQ(ltdc.gcr.stored, 0x0000'2221U);  // all active low, PCPOL 0, enabled
    EXPECT_EQ(ltdc.bccr.stored, 0U);
    const reg::ltdc_layer_block& layer = ltdc.layer1;
    EXPECT_EQ(layer.whpcr.stored, 0x010D'001EU);
    EXPECT_EQ(layer.wvpcr.stored, 0x0143'0004U);
    EXPECT_EQ(layer.pfcr.stored, 5U);  // L8
    EXPECT_EQ(layer.cacr.stored, 255U);
    EXPECT_EQ(layer.bfcr.stored, 0x0405U);
    EXPECT_EQ(layer.cfblr.stored, 0x00F0'00F3U);
    EXPECT_EQ(layer.cfblnr.stored, 320U);
    EXPECT_EQ(chip_.writes_to(layer.clutwr),
              (std::vector<std::uint32_t>{0x0000'0000, 0x01FF'FFFF}));
    EXPECT_EQ(chip_.writes_to(layer.cr), (std::vector<std::uint32_t>{0x11}));  // CLUTEN, LEN
    // The colour table before the layer is on; then the immediate reload.
    const std::vector<std::uintptr_t> order = chip_.written_addresses();
    const auto last = [&](const stm32::mmio::reg32& r) {
        return std::find(order.rbegin(), order.rend(), fake::address_of(r)).base() - order.begin();
    };
    EXPECT_LT(last(layer.clutwr), last(layer.cr));
    EXPECT_EQ(chip_.writes_to(ltdc.srcr).front(), 1U);
    // The reload interrupt on, IRQ 88 and the DMA2D's IRQ 90 enabled, IRQ 89 not.
    EXPECT_EQ(ltdc.ier.stored, 1U << 3);
    EXPECT_EQ(reg::nvic().iser[2].stored, 1U << 26);  // the last of the two enables
    EXPECT_EQ(chip_.writes_to(reg::nvic().iser[2]),
              (std::vector<std::uint32_t>{1U << 24, 1U << 26}));
    // Both buffers black, one of them shown.
    EXPECT_TRUE(display::buffers[0].pixels == blank().pixels);
    EXPECT_TRUE(display::buffers[1].pixels == blank().pixels);
    EXPECT_TRUE(buffer_at(layer.cfbar.stored) != nullptr);
}

TEST_F(ConsoleSetUpTest, HappensOnceOnly) {
    lcd_std_out::put(0, 0, "");
    const std::size_t bytes = panel.size();
    lcd_std_out::put(0, 24, "x");
    EXPECT_EQ(panel.size(), bytes);
    EXPECT_EQ(chip_.writes_to(reg::rcc().pllsaicfgr).size(), 1U);
    EXPECT_EQ(chip_.writes_to(reg::ltdc().layer1.cr).size(), 1U);
}

using ConsolePutTest = ConsoleTest;

TEST_F(ConsolePutTest, TheHiddenBufferIsShownAtTheNextBlankingWhichThePutSleepsFor) {
    lcd_std_out::put(0, 0, "");
    const std::uint32_t shown_before = reg::ltdc().layer1.cfbar.stored;
    chip_.log.clear();
    hardware_.blanking_after = 3;  // three kernel ticks wake the processor first
    lcd_std_out::put(16, 24, "Hi");

    const std::uint32_t shown = reg::ltdc().layer1.cfbar.stored;
    ASSERT_TRUE(buffer_at(shown) != nullptr);
    EXPECT_NE(shown, shown_before);
    EXPECT_EQ(hardware_.reloads, 2);  // one a put
    EXPECT_TRUE(hardware_.sleeps_masked)
        << "an interrupt between the look and the sleep would be lost";
    // CFBAR, then the reload request; then four sleeps; the copy once the reload is done; the
    // watchdog refreshed once the put is done.
    const auto at = [&](std::uintptr_t address, std::uint32_t value) {
        const auto found = std::find(chip_.log.begin(), chip_.log.end(),
                                     fake::event{fake::event::kind::write, address, value});
        return found - chip_.log.begin();
    };
    const auto cfbar = at(fake::address_of(reg::ltdc().layer1.cfbar), shown);
    const auto request = at(fake::address_of(reg::ltdc().srcr), 2);  // VBR
    const auto cleared = at(fake::address_of(reg::ltdc().icr), 1U << 3);
    const auto start = at(fake::address_of(reg::dma2d().cr), 1U << 13 | 1U << 8 | 1U);
    const auto refresh = at(fake::address_of(reg::iwdg().kr), 0xAAAA);
    const auto sleeps = std::count(chip_.log.begin() + request, chip_.log.begin() + cleared,
                                   fake::event{fake::event::kind::wait_for_interrupt});
    EXPECT_LT(cfbar, request);
    EXPECT_LT(request, cleared);
    EXPECT_EQ(sleeps, 4);
    EXPECT_LT(cleared, start);
    ASSERT_LT(start, static_cast<std::ptrdiff_t>(chip_.log.size()));
    EXPECT_LT(start, refresh);
    EXPECT_LT(refresh, static_cast<std::ptrdiff_t>(chip_.log.size()));

    // The copy: from the buffer now shown into the other, the put's rows alone; the first put
    // drew nothing and copied nothing.
    const reg::dma2d_block& d = reg::dma2d();
    EXPECT_EQ(d.fgmar.stored, shown + 24 * 240);
    EXPECT_EQ(d.omar.stored, shown_before + 24 * 240);
    EXPECT_EQ(d.nlr.stored, 60U << 16 | 24U);
    EXPECT_EQ(hardware_.copies, 1);
}

TEST_F(ConsolePutTest, EachPutCopiesTheRowsItChangedSoTheNextDrawsOnWhatIsOnTheScreen) {
    struct put_case {
        std::int32_t x, y;
        std::string_view msg;
        std::uint32_t top, lines;  // of the copy; no copy for 0 lines
    };
    const std::array<put_case, 10> puts{{
        {0, 0, "120 mmHg", 0, 24},  // with the set-up
        {0, 50, "109 mmHg-korot ", 50, 24},
        {32, 48, "j|y", 48, 24},  // over part of the rows just copied; lit in rows 0 and 23
        {3, 100, "Wg@ unaligned", 100, 24},
        {230, 310, "Mx", 310, 10},
        {0, 319, "88", 319, 1},
        {0, 320, "88", 0, 0},
        {240, 0, "8", 0, 0},
        {0, 200, "", 0, 0},
        {0, 0, "95", 0, 24},
    }};
    board::frame_buffer expected = blank();
    const reg::dma2d_block& d = reg::dma2d();
    for (const put_case& p : puts) {
        const std::string name =
            "put at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")";
        const std::uint32_t shown_before = reg::ltdc().layer1.cfbar.stored;
        const int copies = hardware_.copies;
        lcd_std_out::put(p.x, p.y, p.msg);
        board::draw_text(expected, p.x, p.y, p.msg);

        const std::uint32_t shown = reg::ltdc().layer1.cfbar.stored;
        EXPECT_NE(shown, shown_before) << name << ": swapped even when nothing is drawn";
        EXPECT_EQ(hardware_.copies - copies, p.lines == 0 ? 0 : 1) << name;
        if (p.lines != 0) {
            const std::uint32_t other = register_address(&display::buffers[0]) == shown
                                            ? register_address(&display::buffers[1])
                                            : register_address(&display::buffers[0]);
            EXPECT_EQ(d.fgmar.stored, shown + p.top * 240) << name;
            EXPECT_EQ(d.omar.stored, other + p.top * 240) << name;
            EXPECT_EQ(d.nlr.stored, 60U << 16 | p.lines) << name;
            EXPECT_EQ(d.fgor.stored | d.oor.stored, 0U) << name << ": whole lines";
        }
        // On the screen, and the next put starts from the same picture.
        EXPECT_TRUE(visible().pixels == expected.pixels) << name;
        for (const board::frame_buffer& b : display::buffers) {
            EXPECT_TRUE(b.pixels == expected.pixels) << name;
        }
    }
}

TEST_F(ConsolePutTest, WaitsThatNeverEndAreFatalAndLeaveTheDriveLinesLow) {
    struct silence {
        const char* name;
        void (*mute)(display_hardware&);
        const char* message;
    };
    const std::array<silence, 6> cases{{
        {"PLLSAI never locks", [](display_hardware& t) { t.pll_locks = false; },
         "pixel clock did not lock"},
        {"no byte ever ends", [](display_hardware& t) { t.spi_answers = false; },
         "panel byte not sent"},
        {"the bus stays busy", [](display_hardware& t) { t.spi_stays_busy = true; },
         "panel byte not sent"},
        {"no vertical blanking", [](display_hardware& t) { t.blanking_comes = false; },
         "display did not reload"},
        {"the copy never ends", [](display_hardware& t) { t.copy_completes = false; },
         "display copy did not end"},
        {"the copy fails", [](display_hardware& t) { t.copy_fails = true; },
         "display transfer failed"},
    }};
    for (const silence& c : cases) {
        fake::reset();
        display_hardware hardware{fake::the_chip()};
        c.mute(hardware);
        port(gpio_d).odr.stored = 0xF000;  // pumping
        EXPECT_EQ(fake::fatal_message([] { lcd_std_out::put(0, 0, "1"); }), c.message) << c.name;
        EXPECT_EQ(port(gpio_d).odr.stored & 0xF000U, 0U) << c.name << ": the cuff lines stay up";
    }
}

TEST_F(ConsolePutTest, MisuseIsFatal) {
    struct misuse {
        const char* name;
        std::int32_t x, y;
        void (*context)();
        const char* message;
    };
    const std::array<misuse, 5> cases{{
        {"x below zero", -1, 0, [] {}, "console position below zero"},
        {"y below zero", 0, -16, [] {}, "console position below zero"},
        {"before the tick", 0, 0, [] { stm32::tick_kernel::state.running = false; },
         "delay where no tick can end it"},
        {"interrupts masked", 0, 0, [] { fake::the_chip().primask = true; },
         "delay where no tick can end it"},
        {"in a handler", 0, 0, [] { fake::the_chip().in_handler = true; },
         "delay where no tick can end it"},
    }};
    for (const misuse& c : cases) {
        fake::reset();
        display_hardware hardware{fake::the_chip()};
        c.context();
        EXPECT_EQ(fake::fatal_message([&] { lcd_std_out::put(c.x, c.y, "x"); }), c.message)
            << c.name;
        EXPECT_TRUE(hardware.panel.empty()) << c.name << ": nothing set up";
    }
}

}  // namespace
