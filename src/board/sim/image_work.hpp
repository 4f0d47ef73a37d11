#pragma once
// The real image's own work, in processor cycles at 180 MHz, as the emulated board counts it (one
// instruction a cycle). The simulated board charges each at the operation it belongs to, so that
// the simulator's timeline follows the image's: the same kernel ticks, the same vertical
// blankings, the events within a cycle or two of the image's.
//
// Each value is a span between two points of the image's run on the emulated board, the default
// scenario's or a worked measurement's; `image_work_figures IMAGE.elf` (tests/emulated_board,
// run by scripts/test-all) measures every one again and prints it beside the value here. A span
// that includes the caller's own work (the logic between two board calls) says so.
#include <cstdint>
#include <string_view>

#include "board/kernel.hpp"

namespace sim::image_work {

using cycles = kernel::clock_reading;

// Power-up to the kernel clock's start (SysTick's first reload): the reset path at 16 MHz on
// HSI, the crystal's 2 ms start-up, the PLL's lock, the over-drive switch, the watchdog's start.
inline constexpr cycles reset_path = 408'656;
// The clock's start to the first line write of the main procedure, less that write: the
// priorities, the monitor's state, the drive lines' and the button's configuration.
inline constexpr cycles main_procedure_set_up = 906;

// A drive line's set or clear, from the end of the write before it to its own write.
inline constexpr cycles line_write = 26;

// The wake-up from a kernel delay: from the tick that ends it to the return from delay_until
// (the tick's interrupt, the delay loop's test, the return).
inline constexpr cycles delay_wake_up = 38;

// A clock reading: the counter is read this long after the end of the work before it (which
// includes the caller's: from the return of a put to the clock reading of the delay after it, in
// the idle pass)...
inline constexpr cycles clock_read_point = 25;
// ... and the call, with its caller's loop, takes this long.
inline constexpr cycles clock_call = 41;

// A conversion: its start (SWSTART) this long after the wake-up or the event before it...
inline constexpr cycles conversion_start_point = 30;
// ... and the rest of the start's call, with the set-up of the poll.
inline constexpr cycles conversion_start_rest = 31;
// A look at a converter flag in the poll: the status register is read this long into it...
inline constexpr cycles status_read_point = 10;
// ... and the look, with its turn of the poll's loop, takes this long.
inline constexpr cycles status_call = 23;
// From the end of the line writes (or of the poll) to the read of the data register.
inline constexpr cycles data_read = 18;

// A query of the button: from the put before it to the query's return.
inline constexpr cycles button_query = 61;
// A query that takes a press starts a measurement: the logic clears its sample buffer (after
// erasing the previous list, if any) before its first reading; charged at that reading's start.
inline constexpr cycles measurement_start = 410;

// A put: from the conversion's read before it to its call (the reading's conversion to mmHg and
// its line of text)...
inline constexpr cycles put_call = 196;
// ... from the call to the request for the reload, but for the drawing...
inline constexpr cycles put_before_drawing = 82;
// ... with each character drawn in the hidden buffer (a glyph's 24 rows, 4 stores each).
inline constexpr cycles put_per_character = 436;
// From the blanking to the put's return: the reload's interrupt, the wake-up, the watchdog's
// refresh...
inline constexpr cycles put_after_blanking = 61;
// ... and, for a put that changed rows, their copy into the other buffer by the DMA2D: its set-up
// and poll, and a read and a write of each word moved (60 words a row of 240 pixels).
inline constexpr cycles put_copy = 35;
inline constexpr cycles put_copy_per_row = 120;

// The first put's set-up of the display, before the panel's reset wait: the clocks, the pixel
// clock's PLL (its lock time), the controller's pins and SPI5; from the put's call to the motor
// line's first clear, which is charged as a line write.
inline constexpr cycles display_set_up = 19'954;
// A byte to the panel over SPI5: the start of each byte after the end of the one before it (or
// the end of a wait; a data byte's set of the motor line is charged as a line write)...
inline constexpr cycles panel_byte_gap = 11;
// ... a command byte from its start to its end...
inline constexpr cycles panel_command_byte = 444;
// ... a data byte from the motor line's set to its clear (the clear charged as a line write):
// the select, the write, the wait for RXNE and for BSY to clear.
inline constexpr cycles panel_data_byte = 436;
// From the end of the last byte to the controller's start, as its first blanking shows it (324
// lines later): the motor line's restore, both frame buffers cleared, the layer and the colour
// table set, the controller enabled.
inline constexpr cycles display_start = 67'396;

}  // namespace sim::image_work
