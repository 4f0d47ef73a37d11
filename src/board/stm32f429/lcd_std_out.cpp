// The console on the chip: text drawn into the hidden one of two L8 frame buffers in SRAM1..3,
// shown by the LCD-TFT controller from the next vertical blanking on (RM0090 16); then the rows
// the put changed are copied back by the DMA2D (RM0090 11), so that the next put draws on what is
// on the screen. The SDRAM stays unused: its data lines D0/D1 are PD14/PD15, two of the cuff's
// drive lines.
#include "board/lcd_std_out.hpp"

#include <array>

#include "board/common/poll_with_deadline.hpp"
#include "board/common/text_console.hpp"
#include "board/device.hpp"
#include "board/gpio.hpp"
#include "board/last_chance_handler.hpp"
#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/display.hpp"
#include "board/stm32f429/itm_trace.hpp"
#include "board/stm32f429/registers/dma2d.hpp"
#include "board/stm32f429/registers/ltdc.hpp"
#include "board/stm32f429/registers/nvic.hpp"
#include "board/stm32f429/registers/rcc.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "board/stm32f429/watchdog.hpp"

namespace stm32::display {

// Not zeroed at start-up: the set-up fills both. Word aligned, as the DMA2D needs for 32-bit
// pixels; 76,800 bytes each, so the second one is too.
alignas(4) [[gnu::section(".frame_buffers")]] std::array<board::frame_buffer, 2> buffers;
static_assert(sizeof(board::frame_buffer) % 4 == 0);

namespace {

namespace rcc_bits = registers::rcc_bits;
namespace ltdc_bits = registers::ltdc_bits;
namespace dma2d_bits = registers::dma2d_bits;
using device::gpio_point;
using device::gpio_port;
using enum device::gpio_port;

// PLLSAI from the main PLL's 1 MHz input (PLLM 8 on the 8 MHz crystal): x N 192 = 192 MHz VCO,
// / R 4 = 48 MHz, / DIVR 8 = 6 MHz pixel clock; Q 7 feeds the unused SAI clock (RM0090 7.3.24).
inline constexpr std::uint32_t pllsaicfgr = 192U << 6 | 7U << 24 | 4U << 28;
static_assert(pllsaicfgr == 0x4700'3000);
inline constexpr std::uint32_t pllsaidivr_div_8 = 0b10U << 16;  // RM0090 7.3.25

// The panel's timing in the controller's cumulative form (RM0090 16.4): HSYNC 10, HBP 20,
// 240 active, HFP 10; VSYNC 2, VBP 2, 320 active, VFP 4. Each field is its total minus 1.
inline constexpr std::uint32_t sscr = 9U << 16 | 1U;
inline constexpr std::uint32_t bpcr = 29U << 16 | 3U;
inline constexpr std::uint32_t awcr = 269U << 16 | 323U;
inline constexpr std::uint32_t twcr = 279U << 16 | 327U;
static_assert(sscr == 0x0009'0001 && bpcr == 0x001D'0003 && awcr == 0x010D'0143 &&
              twcr == 0x0117'0147);
// The layer covers the active area: columns 30..269, rows 4..323.
inline constexpr std::uint32_t whpcr = 269U << 16 | 30U;
inline constexpr std::uint32_t wvpcr = 323U << 16 | 4U;
// One byte a pixel: pitch 240 bytes, line length 240 + 3 (RM0090 16.7, LTDC_LxCFBLR).
inline constexpr std::uint32_t line_bytes = board::screen_width;
inline constexpr std::uint32_t cfblr = line_bytes << 16 | (line_bytes + 3U);
static_assert(cfblr == 0x00F0'00F3);
inline constexpr std::uint32_t opaque = 255;

// The DMA2D knows no 8-bit output: a line is copied as 60 32-bit pixels, and every line starts
// on a word, as 32-bit pixels must (RM0090 11.3.7).
inline constexpr std::uint32_t line_pixels = line_bytes / 4U << dma2d_bits::pl_shift;
static_assert(line_bytes % 4 == 0);

inline constexpr std::array<gpio_port, 6> ports{gpio_a, gpio_b, gpio_c, gpio_d, gpio_f, gpio_g};
// The controller's pins (the data sheet's alternate-function map): AF14 for R2 R4 R5 R7, G2 G4
// G5 G6 G7, B2 B3 B5 B6 B7, HSYNC VSYNC DE CLK; AF9 for R3 R6, G3, B4.
inline constexpr std::array<gpio_point, 18> af14_pins{
    gpio_point{gpio_c, 10}, gpio_point{gpio_a, 11}, gpio_point{gpio_a, 12}, gpio_point{gpio_g, 6},
    gpio_point{gpio_a, 6},  gpio_point{gpio_b, 10}, gpio_point{gpio_b, 11}, gpio_point{gpio_c, 7},
    gpio_point{gpio_d, 3},  gpio_point{gpio_d, 6},  gpio_point{gpio_g, 11}, gpio_point{gpio_a, 3},
    gpio_point{gpio_b, 8},  gpio_point{gpio_b, 9},  gpio_point{gpio_c, 6},  gpio_point{gpio_a, 4},
    gpio_point{gpio_f, 10}, gpio_point{gpio_g, 7}};
inline constexpr std::array<gpio_point, 4> af9_pins{gpio_point{gpio_b, 0}, gpio_point{gpio_b, 1},
                                                    gpio_point{gpio_g, 10}, gpio_point{gpio_g, 12}};

// On the chip an address is 32 bits; the host tests' fake registers keep its low half.
std::uint32_t address_of(const board::frame_buffer& buffer) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&buffer));
}

// CLUTADD[31:24] and the colour's RGB.
constexpr std::uint32_t clut_entry(board::colour_index index, std::uint32_t argb) {
    return static_cast<std::uint32_t>(index) << 24 | (argb & 0x00FF'FFFFU);
}

void enable_clocks() {
    for (const gpio_port port : ports) {
        device::enable_clock(port);
    }
    registers::rcc_block& rcc = registers::rcc();
    rcc.ahb1enr = rcc.ahb1enr | rcc_bits::dma2den;
    rcc.apb2enr = rcc.apb2enr | rcc_bits::spi5en | rcc_bits::ltdcen;
    // The errata sheet's delay after an RCC peripheral clock enable.
    mmio::read_back(rcc.apb2enr);
}

void start_pixel_clock() {
    registers::rcc_block& rcc = registers::rcc();
    rcc.pllsaicfgr = (rcc.pllsaicfgr & ~rcc_bits::pllsai_fields) | pllsaicfgr;
    rcc.dckcfgr = (rcc.dckcfgr & ~rcc_bits::pllsaidivr) | pllsaidivr_div_8;
    rcc.cr = rcc.cr | rcc_bits::pllsaion;
    wait_until(rcc.cr, rcc_bits::pllsairdy, rcc_bits::pllsairdy, "pixel clock did not lock");
}

void configure_controller_pins() {
    gpio::gpio_port_configuration config{.mode = gpio::pin_io_modes::mode_af,
                                         .speed = gpio::pin_output_speeds::speed_50mhz,
                                         .alternate_function = 14};
    gpio::configure_io(af14_pins, config);
    config.alternate_function = 9;
    gpio::configure_io(af9_pins, config);
}

void configure_controller() {
    registers::ltdc_block& ltdc = registers::ltdc();
    ltdc.sscr = sscr;
    ltdc.bpcr = bpcr;
    ltdc.awcr = awcr;
    ltdc.twcr = twcr;
    ltdc.bccr = board::background_argb & 0x00FF'FFFFU;
    // Syncs and data enable active low, the pixel clock as it comes (B0 C2 on the panel); the
    // controller runs from here on, showing the background until the layer is on.
    ltdc.gcr = (ltdc.gcr & ~ltdc_bits::polarities) | ltdc_bits::ltdcen;

    registers::ltdc_layer_block& layer = ltdc.layer1;
    layer.whpcr = whpcr;
    layer.wvpcr = wvpcr;
    layer.pfcr = ltdc_bits::pixel_format_l8;
    layer.cacr = opaque;
    layer.bfcr = ltdc_bits::blend_constant_alpha;
    layer.cfbar = address_of(buffers[state.visible]);
    layer.cfblr = cfblr;
    layer.cfblnr = static_cast<std::uint32_t>(board::screen_height);
    // The colour table while the layer is off (RM0090 16.7, LTDC_LxCLUTWR): only these two
    // indices occur.
    layer.clutwr = clut_entry(board::colour_index::background, board::background_argb);
    layer.clutwr = clut_entry(board::colour_index::text, board::text_argb);
    layer.cr = ltdc_bits::cluten | ltdc_bits::len;
    ltdc.srcr = ltdc_bits::imr;

    // The reload interrupt from here on; nothing from before counts.
    ltdc.ier = ltdc_bits::register_reload;
    ltdc.icr = ltdc_bits::register_reload;
    registers::nvic_block& nvic = registers::nvic();
    for (const unsigned irq : {registers::ltdc_irq, registers::dma2d_irq}) {
        nvic.icpr[registers::irq_word(irq)] = registers::irq_bit(irq);
        nvic.iser[registers::irq_word(irq)] = registers::irq_bit(irq);
    }
}

void set_up() {
    enable_clocks();
    start_pixel_clock();
    configure_controller_pins();
    configure_panel();
    for (board::frame_buffer& buffer : buffers) {
        buffer.fill(board::colour_index::background);
    }
    state.visible = 0;
    configure_controller();
    state.initialized = true;
}

// Sleeps until the next interrupt unless the reload has happened; whether it had. The look and
// the sleep happen with interrupts held off, so the reload's interrupt cannot slip in between:
// it ends the sleep and runs once they are let in again.
bool reloaded_or_sleep() {
    const std::uint32_t primask = cpu::disable_interrupts();
    const bool reloaded = state.reloaded;
    if (!reloaded) {
        cpu::wait_for_interrupt();
    }
    cpu::restore_interrupts(primask);
    return reloaded;
}

// The hidden buffer shown from the next vertical blanking on; returns once it is.
void show(std::uint8_t hidden) {
    registers::ltdc_block& ltdc = registers::ltdc();
    ltdc.layer1.cfbar = address_of(buffers[hidden]);
    state.reloaded = false;
    ltdc.srcr = ltdc_bits::vbr;
    // A blanking comes every frame; with the kernel tick waking the loop each millisecond the
    // deadline is tested often enough.
    const kernel::clock_reading deadline = kernel::after(kernel::clock(), 4 * frame_period);
    while (!reloaded_or_sleep()) {
        board::check(kernel::clock() < deadline, "display did not reload");
    }
    state.visible = hidden;
}

// The rows of one buffer into the other: whole lines, so a band is one run of memory.
void copy(const board::frame_buffer& from, board::frame_buffer& to, board::row_band rows) {
    if (rows.count == 0) {
        return;
    }
    registers::dma2d_block& dma2d = registers::dma2d();
    // The line offsets and colour modes keep their reset values, which nothing else changes:
    // no gap between lines, ARGB8888 in and out. The rows lie within the screen's 0..319.
    const std::uint32_t start = static_cast<std::uint32_t>(rows.top) * line_bytes;
    dma2d.fgmar = address_of(from) + start;
    dma2d.omar = address_of(to) + start;
    dma2d.nlr = line_pixels | static_cast<std::uint32_t>(rows.count);
    dma2d.ifcr = dma2d_bits::transfer_complete;
    // Memory to memory (MODE 00); an error ends in the DMA2D's interrupt.
    dma2d.cr = dma2d_bits::teie | dma2d_bits::ceie | dma2d_bits::start;
    wait_until(dma2d.isr, dma2d_bits::transfer_complete, dma2d_bits::transfer_complete,
               "display copy did not end");
}

}  // namespace

void wait_until(const mmio::reg32& r, std::uint32_t mask, std::uint32_t expected,
                const char* what) {
    board::check(board::poll_with_deadline(
                     kernel::clock, [&] { return (r & mask) == expected; }, flag_timeout),
                 what);
}

void ltdc_handler() {
    registers::ltdc().icr = ltdc_bits::register_reload;
    // The clear must reach the controller before the handler returns, or the line would pend
    // again.
    cpu::data_barrier();
    state.reloaded = true;
}

void dma2d_handler() {
    last_chance_handler("display transfer failed", 0);
}

}  // namespace stm32::display

namespace lcd_std_out {

void put(std::int32_t x, std::int32_t y, std::string_view msg) {
    namespace display = stm32::display;
    board::check(x >= 0 && y >= 0, "console position below zero");
    // Every put sleeps until an interrupt and measures its waits on the kernel clock: it is a
    // delay like any other.
    board::check(stm32::tick_kernel::can_delay(), "delay where no tick can end it");
    if (!display::state.initialized) {
        display::set_up();
    }
    // visible is 0 or 1.
    const auto hidden = static_cast<std::uint8_t>(1U - display::state.visible);
    const board::row_band changed = board::draw_text(display::buffers[hidden], x, y, msg);
    display::show(hidden);
    display::copy(display::buffers[hidden], display::buffers[1U - hidden], changed);
    // Progress, as a delay is: the puts in a row that erase an old list would otherwise add up.
    stm32::watchdog::refresh();
    if (stm32::itm_trace::on()) [[unlikely]] {
        stm32::itm_trace::put(x, y, msg.data(), msg.size());
    }
}

}  // namespace lcd_std_out
