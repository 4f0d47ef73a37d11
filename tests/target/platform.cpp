// What the image adds to the firmware's start-up code and vector table on the emulated board:
// no clock tree (the emulator has no RCC to wait on), and a fatal error that reports and exits
// instead of blinking an LED for ever.
#include "board/last_chance_handler.hpp"
#include "board/safe_state.hpp"
#include "board/stm32f429/registers/scb.hpp"
#include "board/stm32f429/start_up.hpp"
#include "harness.hpp"
#include "target_tests.hpp"

namespace stm32::start_up {

void configure_platform() {}

}  // namespace stm32::start_up

// Also the end of the firmware's fault and unexpected-interrupt handlers.
void last_chance_handler(const char* msg, int line) {
    board::enter_safe_state();
    if (target_tests::fault_was_expected()) {
        target_tests::conclude_expected_fault(msg);
    }
    const stm32::registers::scb_block& scb = stm32::registers::scb();
    const std::uint32_t cfsr = scb.cfsr;
    const std::uint32_t hfsr = scb.hfsr;
    harness::line report;
    report << "ABANDONED: fatal error: " << msg << ", line " << std::int32_t{line};
    if (cfsr != 0 || hfsr != 0) {
        report << ", CFSR ";
        report.hex(cfsr) << ", HFSR ";
        report.hex(hfsr);
    }
    harness::abandon(report);
}
