#pragma once
// A debugger that captures the board's SWO pin, as openocd 0.12 does over the ST-LINK with
//   init
//   stm32f4x.tpiu configure -protocol uart -traceclk 180000000 -pin-freq BAUD -output FILE
//   stm32f4x.tpiu enable
//   itm port 0 on
// (its stm32f4x target's examine-end and the TPIU's pre-enable events included): the same writes
// in the same order, through the debug access port rather than the core's bus, at power-up before
// the first instruction, which is what the image finds after openocd's reset.
#include <cstdint>
#include <optional>
#include <string>

#include "board/common/trace_records.hpp"
#include "board/discovery_board.hpp"

namespace emulator {

// The TPIU's clock the configuration names: HCLK once the image runs on the PLL.
inline constexpr std::uint64_t swo_trace_clock_hz = board::trace_records::core_clock_hz;
// The ST-LINK/V2's highest SWO frequency, openocd's default with it.
inline constexpr std::uint64_t default_swo_hz = 2'000'000;

// The prescaler the ST-LINK's driver takes for baud (the nearest, 1..8192): the baud it then
// listens at; none where no prescaler gives one.
std::optional<std::uint64_t> swo_baud_for(std::uint64_t baud);

// Why a baud cannot be had, or nothing.
std::string check_swo_baud(const std::string& text);

// openocd's writes for the SWO at baud (one swo_baud_for takes).
void set_up_swo_as_openocd(emu::discovery_board& board, std::uint64_t baud);

}  // namespace emulator
