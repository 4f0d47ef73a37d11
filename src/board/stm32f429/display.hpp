#pragma once
// The console's display on the chip: the LCD-TFT controller showing one of two L8 frame buffers
// in SRAM1..3, the ILI9341 panel behind it, the DMA2D copying between the buffers. For the
// console, the vector table and the tests.
#include <array>
#include <cstdint>

#include "board/common/frame_buffer.hpp"
#include "board/kernel.hpp"
#include "board/stm32f429/mmio.hpp"

namespace stm32::display {

struct display_state {
    bool initialized = false;
    // The buffer the controller shows, 0 or 1; the other one is drawn into.
    std::uint8_t visible = 0;
    // Set by the controller's interrupt once a requested reload has happened.
    volatile bool reloaded = false;
};
inline constinit display_state state{};

// In SRAM1..3 (the linker script's .frame_buffers), which the controller and the DMA2D reach.
extern std::array<board::frame_buffer, 2> buffers;

// 280 x 328 pixel clocks of 1/6 MHz a frame (sync, back porch, active area and front porch in
// each direction): 15.3 ms.
inline constexpr kernel::time_span frame_period = kernel::ticks_per_second / 6'000'000 * 280 * 328;

// Any ready flag of the display hardware comes within a fraction of this: the PLL locks in well
// under 1 ms, a panel byte takes 1.4 us, a copy of a 24-row band some 30 us (the whole picture
// about 0.4 ms).
inline constexpr kernel::time_span flag_timeout = kernel::milliseconds(2);

// Returns once (r & mask) == expected; a fatal error (what) if that takes flag_timeout.
void wait_until(const mmio::reg32& r, std::uint32_t mask, std::uint32_t expected, const char* what);

// The panel in RGB mode over SPI5. PD13, its command/data line, is low throughout but for each
// data byte, and as it was before on return.
void configure_panel();

// IRQ 88: a register reload at vertical blanking.
void ltdc_handler();
// IRQ 90: a DMA2D transfer or configuration error.
void dma2d_handler();

}  // namespace stm32::display
