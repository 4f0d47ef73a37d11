#pragma once
// The image's own trace: each event of the trace as a record (board/common/trace_records.hpp) on
// ITM stimulus port 0, for a debugger that captures the SWO pin. The image never turns the ITM,
// the TPIU or the pin on itself; until a debugger has, an event costs a call and the test of
// DEMCR.TRCENA.
//
// Nothing here waits for the port. Records go into a queue in RAM, which the port drains whenever
// its FIFO is ready, at each record and at each kernel tick; a record that finds the queue full
// is dropped and counted, and the count goes out, as a record of its own, before the next record
// that finds room.
#include <cstddef>
#include <cstdint>

#include "board/common/trace_records.hpp"
#include "board/device.hpp"
#include "board/stm32f429/registers/debug.hpp"
#include "board/stm32f429/registers/scb.hpp"
#include "board/stm32f429/reset_cause.hpp"

namespace stm32::itm_trace {

using board::trace_records::kind;

// DEMCR.TRCENA: a debugger enabled the DWT and the ITM, whose registers read UNKNOWN without it.
inline bool trace_blocks_on() {
    return (registers::scb().demcr & registers::debug_bits::trcena) != 0;
}
// The same as a call: each event tests it first, which without a debugger is the event's whole
// cost (a call, a load, a test; the event's record is made only after it).
bool on();

// The reset handler's instructions before its start of the cycle counter: the prologue, the FPU's
// grant, the test of TRCENA, the enable (sevrin_reset_handler's disassembly).
inline constexpr std::uint32_t cycles_before_counter = 14;

// The reset handler's second act, after the FPU's grant: the cycle counter, counting from the
// reset, when a debugger enabled the trace blocks (DWT_CTRL.CYCCNTENA needs TRCENA). It keeps its
// count through a reset, which only a power-on reset clears. Registers only: memory is not set up
// yet.
inline void start_cycle_counter() {
    if (trace_blocks_on()) {
        registers::dwt().ctrl = registers::dwt().ctrl | registers::debug_bits::cyccntena;
        registers::dwt().cyccnt = cycles_before_counter;
    }
}

// A record, if the trace blocks and stimulus port 0 are on (TER takes writes only while the ITM
// is enabled): the header, the kind's word (a start's, a put's), its length bytes of text (a
// put's, a fatal error's message), then the time. A header of 0 sends only what the queue holds:
// at each kernel tick, and each millisecond of the fatal-error indication where no tick comes.
void write(std::uint32_t header);
void write(std::uint32_t header, const std::uint32_t* word, const char* text, std::size_t length);

// A record whose kind carries only its value (trace_records.hpp).
inline void event(kind k, std::uint32_t value) {
    write(board::trace_records::header(k, value));
}

// The cycle count, for the switch to the PLL's clock; 0 without the trace blocks.
inline std::uint32_t cycles() {
    return trace_blocks_on() ? static_cast<std::uint32_t>(registers::dwt().cyccnt) : 0U;
}

// Once the core runs at the PLL's clock, the clock the debugger's SWO baud assumes, which took
// over from the reset clock at that count: the first record, saying why the chip reset. (Only a
// clock set-up that fails writes records before it, at a baud no probe reads.)
inline void start(std::uint32_t cycles_at_switch) {
    write(board::trace_records::header(
              kind::start, reset_cause::flags >> board::trace_records::start_flags_shift),
          &cycles_at_switch, nullptr, 0);
}

// x and y in 0..65535 (the console's lie within 0..4850).
inline void put(std::int32_t x, std::int32_t y, const char* text, std::size_t length) {
    const std::uint32_t place = board::trace_records::place_word(static_cast<std::uint32_t>(x),
                                                                 static_cast<std::uint32_t>(y));
    write(board::trace_records::header(kind::put, static_cast<std::uint32_t>(length)), &place, text,
          length);
}
// The fatal-error indication starts, after its safe state's write, which its record stands for
// too: that record at once, then one with the message.
void fatal(const char* message);

}  // namespace stm32::itm_trace
