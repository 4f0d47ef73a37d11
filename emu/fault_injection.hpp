#pragma once
// Faults put into the emulated board at a chosen time, to watch what the image does: a part of
// the chip that stops answering, a bus fault, a stopped tick, a locked-up core, a stack run to
// its end.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "board/discovery_board.hpp"

namespace emulator {

enum class fault_kind {
    adc,          // from then on no conversion ends
    hse,          // the crystal's ready flag never rises (from power-up)
    pll,          // the PLL's ready flag never rises (from power-up)
    overdrive,    // the over-drive's ready flag never rises (from power-up)
    pllsai,       // PLLSAI's ready flag never rises (from power-up)
    spi,          // SPI5 never finishes a frame
    ltdc,         // the LTDC's reload interrupt never comes
    dma2d,        // a DMA2D transfer never completes
    dma2d_error,  // a DMA2D transfer ends in a transfer error
    bus,          // the next access to a peripheral is a bus fault
    tick,         // SysTick stops counting
    lockup,       // the core locks up: only a reset helps
    stack,        // the main stack pointer moves to a few words above the end of its stack
    interrupt,    // an interrupt the image has no handler for (IRQ 0) is enabled and pending
    iwdg,         // the watchdog never takes new settings (from power-up)
};

struct fault_injection {
    fault_kind kind;
    std::int64_t at_ms;  // 0 for the start-up kinds
};

// "KIND@MS", or "KIND" alone for the start-up kinds (hse, pll, overdrive, pllsai, iwdg), which act
// from power-up. A reason if not.
std::variant<fault_injection, std::string> parse_fault(std::string_view text, std::int64_t max_ms);
const char* name_of(fault_kind kind);

// Puts each fault into the board: the start-up kinds at once, the others at their time. Broken
// parts stay broken across a reset; the core's own state (tick, lockup, stack) is what a reset
// clears.
void inject(emu::discovery_board& board, const std::vector<fault_injection>& faults);
// Puts the fault in now, as inject does at its time (a live run's).
void put_in(emu::discovery_board& board, fault_kind kind);

// Every kind's name, in the order of the enumeration; the kind of a name, if any.
std::vector<std::string> fault_names();
// The names joined with ", ": every kind's, or only those that act from power-up (true) or at a
// time (false).
std::string fault_names_text(std::optional<bool> at_start_up = std::nullopt);
std::optional<fault_kind> fault_named(std::string_view name);

}  // namespace emulator
