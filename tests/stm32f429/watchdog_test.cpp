// The watchdog's start and the reset cause kept at start-up.
#include <cstdint>
#include <vector>

#include "board/stm32f429/registers/iwdg.hpp"
#include "board/stm32f429/registers/rcc.hpp"
#include "board/stm32f429/reset_cause.hpp"
#include "board/stm32f429/watchdog.hpp"
#include "fake_chip.hpp"

namespace {

namespace reg = stm32::registers;

using WatchdogTest = fake::chip_test;

TEST_F(WatchdogTest, CountsFromTheFirstWriteThenTakesItsPeriodBeforeTheFirstRefresh) {
    reg::iwdg_block& iwdg = reg::iwdg();
    // The update crosses into the LSI domain: SR shows it for the first few reads.
    int sr_reads = 0;
    chip_.on_read[fake::address_of(iwdg.sr)] = [&](std::uint32_t&) {
        return ++sr_reads <= 3 ? 0b11U : 0U;
    };
    int sr_reads_at_refresh = 0;
    chip_.on_write[fake::address_of(iwdg.kr)] = [&](std::uint32_t& s, std::uint32_t v) {
        s = v;
        if (v == 0xAAAA) {
            sr_reads_at_refresh = sr_reads;
        }
    };
    stm32::watchdog::start();
    // Start (which also starts the LSI) first, unlock, divider 32, reload 511, refresh.
    const std::vector<std::uintptr_t> expected_order{
        fake::address_of(iwdg.kr), fake::address_of(iwdg.kr), fake::address_of(iwdg.pr),
        fake::address_of(iwdg.rlr), fake::address_of(iwdg.kr)};
    EXPECT_EQ(chip_.written_addresses(), expected_order);
    EXPECT_EQ(chip_.writes_to(iwdg.kr), (std::vector<std::uint32_t>{0xCCCC, 0x5555, 0xAAAA}));
    EXPECT_EQ(iwdg.pr.stored, 3U);
    EXPECT_EQ(iwdg.rlr.stored, 511U);
    EXPECT_EQ(sr_reads_at_refresh, 4) << "refreshed before the update was done";
}

TEST_F(WatchdogTest, AnUpdateThatNeverEndsIsFatalWithTheWatchdogCounting) {
    for (const std::uint32_t stuck : {1U, 2U}) {  // PVU, RVU
        fake::reset();
        reg::iwdg().sr.stored = stuck;
        EXPECT_EQ(fake::fatal_message([] { stm32::watchdog::start(); }),
                  "watchdog settings not taken")
            << stuck;
        EXPECT_EQ(fake::the_chip().writes_to(reg::iwdg().kr).front(), 0xCCCCU) << stuck;
    }
}

TEST_F(WatchdogTest, TheResetCauseIsKeptAndClearedForTheNextRun) {
    // A watchdog reset (IWDGRSTF, PINRSTF) with the LSI on and ready.
    reg::rcc().csr.stored = 0x2400'0003;
    stm32::reset_cause::record();
    EXPECT_EQ(stm32::reset_cause::flags, 0x2400'0000U);
    EXPECT_EQ(chip_.writes_to(reg::rcc().csr), (std::vector<std::uint32_t>{0x2500'0003}));
}

}  // namespace
