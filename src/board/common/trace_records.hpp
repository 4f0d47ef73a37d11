#pragma once
// The records of the image's own trace: what the chip backend writes to an ITM stimulus port once
// a debugger has turned the port on, and what sevrin-swo reads back from a capture of the SWO
// pin. One definition for both sides, so that they cannot disagree; plain portable C++.
//
// A record is whole 32-bit stimulus writes: a header word, the words its kind carries, then the
// time word, read as the record is made whole, at the event's end (a count of dropped records is
// its header alone). The time word is DWT_CYCCNT, the processor's cycles since the reset (the
// reset handler sets the counter to the cycles it ran before): at the reset clock up to the start
// record's word, at the core clock after it. It wraps every 23.9 s at 180 MHz; the decoder counts
// the wraps, which holds while no two records lie a wrap apart: the image writes one every 0.5 s
// at the least in every state it can stay in (the idle pass's readings, the blink of the
// fatal-error indication), and the counter stops with the core in a debugger's halt.
#include <cstdint>

#include "board/device.hpp"

namespace board::trace_records {

// openocd's trace configuration has port 0 on unless told otherwise (`itm port 0 on`).
inline constexpr unsigned stimulus_port = 0;

enum class kind : std::uint32_t {
    // The image's start, once its clock has switched to core_clock_hz. Value: RCC_CSR's reset
    // flags (CSR[31:24]); word: the count at the switch, the last at the reset clock.
    start = 1,
    // A write of a pin's output, set or cleared; the trace shows those of the drive lines and the
    // LEDs. Value: line_value.
    line_set,
    line_clear,
    // The safe state's one write: the four drive lines cleared, in pin order.
    safe_state,
    // A conversion value read. Value: the value.
    conversion,
    // A console put returned. Value: the text's length; words: x in the low half and y in the
    // high half (the console's lie within 0..4850), then the text, four bytes a word, the first
    // in the low byte, the last word padded with zeros.
    put,
    // A query of the button latch. Value: the answer, 0 or 1.
    query,
    // The button's interrupt found PA0 high (a rising edge) or low (a falling edge).
    press,
    release,
    // The fatal-error indication starts, and its first act, the safe state's write: the trace
    // shows the event and then the write's four clears. (The write reaches the lines only once
    // port D is clocked, from the main procedure's first step on: a fatal error before that shows
    // clears the lines did not see.) The header alone, made at once: the message follows.
    fatal,
    // The message of the fatal error before it, whose measure and copy take microseconds. Value:
    // its length (at most max_fatal_text); words: the text, as a put's.
    message,
    // Records were dropped (the queue was full) since the last one that went out: the header
    // alone, just before the next record. Value: how many.
    dropped,
};
inline constexpr std::uint32_t last_kind = static_cast<std::uint32_t>(kind::dropped);

// A start's value: RCC_CSR's reset flags, bits 31..24 (RM0090 7.3.21), from LPWRRSTF (value bit
// 7) down to BORRSTF (bit 1).
inline constexpr unsigned start_flags_shift = 24;
// RCC_CSR's flag at bit 24 + n is the start value's bit n.
constexpr std::uint32_t start_flag(unsigned csr_bit) {
    return std::uint32_t{1} << (csr_bit - start_flags_shift);
}

// A header word: the value in bits 31..8, the mark in 7..4, the kind in 3..0 (a low byte that one
// instruction sets). A word without the mark where a header belongs is not a record of this image.
inline constexpr std::uint32_t mark = 0xE;
inline constexpr unsigned value_shift = 8;
inline constexpr std::uint32_t max_value = (std::uint32_t{1} << (32 - value_shift)) - 1U;

// value at most max_value: the image's are a conversion's 12 bits, a pin, a text's length, a count
// of dropped records (which the queue's room bounds to a few thousand), RCC_CSR's flags.
constexpr std::uint32_t header(kind k, std::uint32_t value) {
    return value << value_shift | mark << 4 | static_cast<std::uint32_t>(k);
}
constexpr bool is_header(std::uint32_t word) {
    const std::uint32_t k = word & 0xFU;
    return (word >> 4 & 0xFU) == mark && k >= 1 && k <= last_kind;
}
constexpr kind kind_of(std::uint32_t header_word) {
    return static_cast<kind>(header_word & 0xFU);
}
constexpr std::uint32_t value_of(std::uint32_t header_word) {
    return header_word >> value_shift;
}

// The words a text of length bytes takes, four bytes a word, the first in the low byte: byte n
// lies at text_shift(n) in word n / 4.
constexpr std::uint32_t text_words(std::uint32_t length) {
    return (length + 3U) / 4U;
}
constexpr std::uint32_t text_shift(std::uint32_t n) {
    return 8U * (n % 4U);
}

// A put's place word: x in the low half, y in the high half (the console's lie within 0..4850).
constexpr std::uint32_t place_word(std::uint32_t x, std::uint32_t y) {
    return x | y << 16;
}
constexpr std::uint32_t place_x(std::uint32_t word) {
    return word & 0xFFFFU;
}
constexpr std::uint32_t place_y(std::uint32_t word) {
    return word >> 16;
}
static_assert(place_x(place_word(4850, 4850)) == 4850 && place_y(place_word(4850, 4850)) == 4850);
// The image queues each record whole in a queue of this many words: no record is longer.
inline constexpr std::uint32_t longest_record_words = 1024;
// As much of a fatal error's message as the emulated board's trace reads.
inline constexpr std::uint32_t max_fatal_text = 63;

// The kinds with a word after the header (a start's, a put's), and those with a text after that
// (a put's, a fatal error's message).
constexpr bool has_word(kind k) {
    return k == kind::start || k == kind::put;
}
constexpr bool has_text(kind k) {
    return k == kind::put || k == kind::message;
}

// A line record's value and the pin it names: the point's two bytes as the core holds them.
constexpr std::uint32_t line_value(stm32::device::gpio_point point) {
    return static_cast<std::uint32_t>(point.pin) << 8 | static_cast<std::uint32_t>(point.port);
}
constexpr stm32::device::gpio_point line_of(std::uint32_t value) {
    return {static_cast<stm32::device::gpio_port>(value & 0xFFU),
            static_cast<std::uint8_t>(value >> 8 & 0xFFU)};
}

// The image starts on the 16 MHz HSI and switches to the PLL's 180 MHz, the clock the debugger's
// trace set-up assumes; it writes nothing before the switch, whose baud would be the debugger's
// times 16 / 180.
inline constexpr std::uint64_t reset_clock_hz = 16'000'000;
inline constexpr std::uint64_t core_clock_hz = 180'000'000;

}  // namespace board::trace_records
