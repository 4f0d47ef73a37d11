// The independent watchdog (RM0090 21.3).
#include "board/stm32f429/watchdog.hpp"

#include "board/last_chance_handler.hpp"
#include "board/stm32f429/registers/iwdg.hpp"

namespace stm32::watchdog {

namespace {

namespace bits = registers::iwdg_bits;

// PR 011: the LSI divided by 32.
inline constexpr std::uint32_t prescaler_div_32 = 0b011;
static_assert(4U << prescaler_div_32 == divider);
static_assert(reload <= bits::reload_max);

// An update of PR or RLR takes up to 5 LSI cycles: 0.3 ms at 17 kHz. A pass of the wait (a bus
// read, a test, a count) takes 6 cycles or more, so this many passes last at least 7.5 ms at the
// 16 MHz reset clock, 0.7 ms at 180 MHz.
inline constexpr std::uint32_t update_wait_loops = 20'000;

}  // namespace

void start() {
    registers::iwdg_block& iwdg = registers::iwdg();
    // Counting from the first write on, at the reset settings (divider 4, reload 0xFFF: at least
    // 0.35 s), so that a hang in what follows resets the chip too.
    iwdg.kr = bits::key_start;
    iwdg.kr = bits::key_unlock;
    iwdg.pr = prescaler_div_32;
    iwdg.rlr = reload;
    std::uint32_t loops = update_wait_loops;
    while ((iwdg.sr & (bits::pvu | bits::rvu)) != 0) {
        board::check(loops > 0, "watchdog settings not taken");
        --loops;
    }
    // The first period at the new settings; the key also locks PR and RLR again.
    refresh();
}

void refresh() {
    registers::iwdg().kr = bits::key_refresh;
}

}  // namespace stm32::watchdog
