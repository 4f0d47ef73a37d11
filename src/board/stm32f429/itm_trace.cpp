// The image's own trace on ITM stimulus port 0 (ARMv7-M C1.7): records queued in RAM and
// written to the port as its FIFO takes them.
#include "board/stm32f429/itm_trace.hpp"

#include <array>

#include "board/common/trace_records.hpp"
#include "board/stm32f429/clock_tree.hpp"
#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/registers/rcc.hpp"

namespace stm32::itm_trace {

namespace {

namespace records = board::trace_records;
using records::kind;
static_assert(records::reset_clock_hz == clock_tree::hsi_hz &&
              records::core_clock_hz == clock_tree::sysclk_hz);
static_assert(records::stimulus_port == 0);  // TER bit 0, stim[0]

// 4 KB: the panel's set-up writes PD13 158 times and its chip select 300 times in bursts of some
// 0.2 ms, 916 words, which the port takes at a word a tick at the least (a FIFO of one write).
inline constexpr std::uint32_t queue_words = 1024;
static_assert(queue_words <= records::longest_record_words);  // what the decoder takes

struct writer_state {
    // Indices into the queue, head <= tail <= queue_words: the next word to send, where the next
    // goes. Both go back to 0 whenever the port has taken everything.
    std::uint32_t head = 0;
    std::uint32_t tail = 0;
    // Below records::max_value: a full queue finds room within 512 ms, the port taking a word a
    // tick at the least, and nothing writes a record a cycle.
    std::uint32_t dropped = 0;
};
constinit writer_state state{};
// Not zeroed at start-up (head and tail say what it holds): 2 KB fewer for the reset path's loop.
[[gnu::section(".noinit.trace_queue")]] std::array<std::uint32_t, queue_words> queue;

// Only where the record's room was found.
void push(std::uint32_t word) {
    queue[state.tail++] = word;
}

// With interrupts held off: the words queued, each only once the FIFO is ready for it.
void send_queued() {
    registers::itm_block& itm = registers::itm();
    while (state.head != state.tail && (itm.stim[0] & registers::debug_bits::fifo_ready) != 0) {
        itm.stim[0] = queue[state.head++];
    }
    if (state.head == state.tail) {
        state.head = 0;
        state.tail = 0;
    }
}

}  // namespace

bool on() {
    return trace_blocks_on();
}

namespace {

// Into the queue, if there is room for the header, the time, the word, the text and a count of
// dropped records; else counted as dropped.
[[gnu::noinline]] void queue_record(std::uint32_t header, const std::uint32_t* word,
                                    const char* text, std::size_t length) {
    if (state.tail + 5U + length / 4U > queue_words) {
        ++state.dropped;
        return;
    }
    if (state.dropped != 0) {
        push(records::header(kind::dropped, state.dropped));
        state.dropped = 0;
    }
    push(header);
    if (word != nullptr) {
        push(*word);
    }
    // Four bytes a word, the first in the low byte, the last word padded with zeros.
    std::uint32_t packed = 0;
    for (std::size_t k = 0; k < length; ++k) {
        const std::uint32_t shift = records::text_shift(static_cast<std::uint32_t>(k));
        packed |= std::uint32_t{static_cast<std::uint8_t>(text[k])} << shift;
        if (shift == 24U || k + 1U == length) {
            push(packed);
            packed = 0;
        }
    }
    // The time last, as the record is made whole: as near the event's end as can be (a put's
    // return).
    push(registers::dwt().cyccnt);
}

}  // namespace

// Interrupts are held off from the header to the last word, so that a record from a handler never
// falls inside another. word is null for the kinds without one.
void write(std::uint32_t header, const std::uint32_t* word, const char* text, std::size_t length) {
    if (!trace_blocks_on() || (registers::itm().ter & 1U) == 0) {
        return;
    }
    const std::uint32_t primask = cpu::disable_interrupts();
    if (header != 0) {
        queue_record(header, word, text, length);
    }
    send_queued();
    cpu::restore_interrupts(primask);
}

void write(std::uint32_t header) {
    write(header, nullptr, nullptr, 0);
}

void fatal(const char* message) {
    write(records::header(kind::fatal, 0));
    std::size_t length = 0;
    // Bounded: without the bound the loop would become a call of strlen, 220 bytes of flash.
    while (length < records::max_fatal_text && message[length] != '\0') {
        ++length;
    }
    write(records::header(kind::message, static_cast<std::uint32_t>(length)), nullptr, message,
          length);
}

}  // namespace stm32::itm_trace
