#pragma once
// The real image's own work, in processor cycles at 180 MHz, as the emulated board counts it (one
// instruction a cycle). The simulated board charges each at the operation it belongs to, so that
// the simulator's timeline follows the image's: the same kernel ticks, the same vertical
// blankings, every event within 13 cycles of the image's on the fourth tier's scenarios.
//
// Each value is a span between two points of a run of the image on the emulated board: its trace
// events, the calls of its own functions, the converter's start (the sensor is read at SWSTART),
// the display's reloads, the kernel clock's start. `image_work_figures IMAGE.elf`
// (tests/emulated_board, run by scripts/test-all) measures each again, as written here, and
// prints it beside the value. Spans between two board calls include the logic's work between
// them: the simulator has nowhere else to charge it.
#include "board/kernel.hpp"

namespace sim::image_work {

using cycles = kernel::clock_reading;

// Power-up to the kernel clock's start (SysTick's first reload): the reset path at 16 MHz on HSI,
// the crystal's 2 ms start-up, the PLL's lock, the over-drive switch. Measured 408,909.8.
inline constexpr cycles reset_path = 408'910;
// The clock's start to the main procedure's first line write, less that write: the priorities,
// the monitor's state, the drive lines' and the button's set-up.
inline constexpr cycles main_procedure_set_up = 908;

// A drive line's write after the one before it (the clears of a reading, the sets of a
// measurement's start).
inline constexpr cycles line_write = 34;

// A kernel tick to the return of the delay it ends (the tick's interrupt, the loop's test).
inline constexpr cycles delay_wake_up = 50;

// The return of an idle pass's second put to the clock reading of its delay: where a reading lies
// in a call, with the caller's work before it. The other steps read it a little later (4 cycles
// in the inflation, 11 in the recording): a delay whose until lies that close before a tick
// would end a tick apart in the two programs; image_work_figures prints how close they came.
inline constexpr cycles clock_read_point = 25;
// In the converter's poll: a clock reading to the look at the flag after it...
inline constexpr cycles clock_call = 41;
// ... and a look to the next clock reading.
inline constexpr cycles status_call = 23;
// The look's read of the status register, this far into it: the looks that did and did not see a
// conversion's end place it at 0..55 cycles.
inline constexpr cycles status_read_point = 10;

// A wake-up to the converter's start (SWSTART) of the reading that follows (35 after a query)...
inline constexpr cycles conversion_start_point = 38;
// ... and SWSTART to the poll's first look, less the poll's two clock readings before it.
inline constexpr cycles conversion_start_rest = 23;
// A reading's last line write to its conversion's read (the data register).
inline constexpr cycles data_read = 22;

// A put to the query that follows it.
inline constexpr cycles button_query = 67;
// The query's clock reading (the latch's new start when it takes a press) to its return.
inline constexpr cycles query_clock_rest = 32;
// A pressing edge on PA0 to the clock reading of the button's interrupt, which the latch's
// debounce compares.
inline constexpr cycles press_clock_read_point = 75;
// A query that takes a press starts a measurement: from it to the next conversion's start, beyond
// the 38 of a query that does not (the logic clears its sample buffer); charged at that start,
// which comes after the erasure of a previous list.
inline constexpr cycles measurement_start = 406;

// A conversion's read to the call of the put that shows it, for a reading of one digit...
inline constexpr cycles put_call = 203;
// ... and each further digit (charged for the digits a text begins with).
inline constexpr cycles put_call_per_digit = 14;
// A put's call to the end of its drawing, less the characters (the request for the reload
// follows within a few cycles)...
inline constexpr cycles put_before_drawing = 74;
// ... each character drawn (a glyph's 24 rows, four stores each; from the two shortest texts).
inline constexpr cycles put_per_character = 411;
// The display's reload at the blanking to the put's return, for a put that changed no row...
inline constexpr cycles put_after_blanking = 69;
// ... more for one that changed 24 rows, less 24 rows' copy...
inline constexpr cycles put_copy = 34;
// ... where the DMA2D reads and writes each of a row's 60 words, one bus cycle each. The poll's
// turns round a copy up: 20 rows take 7 cycles more than charged.
inline constexpr cycles put_copy_per_row = 120;

// The first put's call to the motor line's first clear, less it: the clocks, the pixel clock's PLL
// and its lock, the controller's pins, SPI5.
inline constexpr cycles display_set_up = 19'949;
// Between two panel bytes: the end of one (a data byte's clear of the motor line) to the next's
// start, less that byte's set of the line if it is a data byte...
inline constexpr cycles panel_byte_gap = 11;
// ... a command byte (from the gap across a command between two data bytes)...
inline constexpr cycles panel_command_byte = 460;
// ... a data byte, from the motor line's set to its clear, less the clear: the select, the
// write, the waits for RXNE and for BSY.
inline constexpr cycles panel_data_byte = 452;
// The last byte's end (after the last wait, two command bytes) to the motor line's restore, less
// the write...
inline constexpr cycles panel_restore = 15;
// ... and to the controller's start as its first blanking shows it, 324 lines later: the restore,
// both frame buffers cleared, the layer and its colour table set.
inline constexpr cycles display_start = 67'406;

}  // namespace sim::image_work
