// The independent watchdog (RM0090 21.3, 21.4; table 107): 0xCCCC starts it counting down from
// 0xFFF at LSI / (4 x 2^PR), each 0xAAAA loads RLR, and the chip resets as the count at 0 ends;
// PR and RLR take writes only after 0x5555 (any other key protects them again) and while their
// update flag is clear. PVU / RVU show an update on its way into the LSI domain, which reads the
// old value until then; a new prescaler divides the rest of a running count, a new reload value
// counts from the next refresh.
#include "chip/iwdg.hpp"

#include <vector>

#include "chip_fixture.hpp"

namespace {

using emu::milliseconds;
using emu_test::read_register;
using emu_test::write_register;

constexpr std::uint32_t kr = 0x00;
constexpr std::uint32_t pr = 0x04;
constexpr std::uint32_t rlr = 0x08;
constexpr std::uint32_t sr = 0x0C;
constexpr std::uint32_t pvu = 1U << 0;
constexpr std::uint32_t rvu = 1U << 1;
constexpr std::uint32_t csr = 0x74;  // in the RCC
constexpr std::uint32_t iwdgrstf = 1U << 29;

constexpr std::uint64_t lsi_hz = 32'000;
// Five LSI periods (RM0090 21.4.4).
constexpr emu::duration update_time = 5 * emu::units_per_second / lsi_hz;

class Iwdg : public emu_test::chip_test {
  protected:
    Iwdg() {
        watchdog.reset();
        watchdog.set_lsi_hz(lsi_hz);
        core.on_reset([this](emu::reset_cause cause) {
            resets.push_back(core.now());
            clocks.reset(cause);
            watchdog.reset();
        });
    }
    void configure(std::uint32_t prescaler, std::uint32_t reload) {
        write_register(watchdog, kr, 0x5555);
        write_register(watchdog, pr, prescaler);
        write_register(watchdog, rlr, reload);
        wait(milliseconds(1));  // the update crosses into the LSI domain
    }

    emu::iwdg watchdog{core, clocks};
    std::vector<emu::instant> resets;
};

TEST_F(Iwdg, StartedItCountsDownFrom4095AndEachRefreshLoadsTheReloadValue) {
    struct timeout_case {
        const char* name;
        std::uint32_t prescaler;
        std::uint32_t reload;
        emu::duration from_start;    // 0x1000 counts
        emu::duration from_refresh;  // RLR + 1 counts
    };
    const timeout_case cases[] = {
        {"/4, the largest reload", 0, 0xFFF, milliseconds(512), milliseconds(512)},
        {"/4, reload 0", 0, 0, milliseconds(512), emu::microseconds(125)},
        {"/32, reload 99", 3, 99, milliseconds(4'096), milliseconds(100)},
        {"/256, the largest reload", 6, 0xFFF, milliseconds(32'768), milliseconds(32'768)},
    };
    for (const timeout_case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool refreshed : {false, true}) {
            SCOPED_TRACE(refreshed ? "refreshed at the start" : "not refreshed");
            resets.clear();
            configure(c.prescaler, c.reload);
            write_register(watchdog, kr, 0xCCCC);
            if (refreshed) {
                write_register(watchdog, kr, 0xAAAA);
            }
            const emu::instant started = core.now();
            const emu::duration timeout = refreshed ? c.from_refresh : c.from_start;
            ASSERT_TRUE(watchdog.running());

            wait_until(started + timeout - 1);
            EXPECT_TRUE(resets.empty());
            wait_until(started + timeout);
            EXPECT_EQ(resets, (std::vector<emu::instant>{started + timeout}));
            EXPECT_NE(read_register(clocks, csr) & iwdgrstf, 0U);
            EXPECT_FALSE(watchdog.running());  // only a reset stops it, and the reset did
        }
    }
}

TEST_F(Iwdg, AReloadPostponesTheReset) {
    configure(0, 99);  // 100 counts of 125 us: 12.5 ms
    write_register(watchdog, kr, 0xCCCC);
    wait(milliseconds(10));
    write_register(watchdog, kr, 0xAAAA);
    const emu::instant reloaded = core.now();
    wait(milliseconds(10));
    EXPECT_TRUE(resets.empty());
    wait_until(reloaded + emu::microseconds(12'500));
    EXPECT_EQ(resets, (std::vector<emu::instant>{reloaded + emu::microseconds(12'500)}));
}

TEST_F(Iwdg, PrescalerAndReloadTakeWritesOnlyAfterTheUnlockKeyAndOnceTheirUpdateIsDone) {
    write_register(watchdog, pr, 5);
    write_register(watchdog, rlr, 0x123);
    wait(milliseconds(1));
    EXPECT_EQ(read_register(watchdog, pr), 0U);
    EXPECT_EQ(read_register(watchdog, rlr), 0xFFFU);
    EXPECT_EQ(read_register(watchdog, sr), 0U);

    write_register(watchdog, kr, 0x5555);
    write_register(watchdog, pr, 5);
    write_register(watchdog, rlr, 0x123);
    EXPECT_EQ(read_register(watchdog, sr), pvu | rvu);
    EXPECT_EQ(read_register(watchdog, pr), 0U);  // the LSI domain's value until the update ends
    EXPECT_EQ(read_register(watchdog, rlr), 0xFFFU);
    write_register(watchdog, pr, 6);  // refused while PVU is set
    write_register(watchdog, rlr, 0x456);
    wait(update_time);
    EXPECT_EQ(read_register(watchdog, sr), 0U);
    EXPECT_EQ(read_register(watchdog, pr), 5U);
    EXPECT_EQ(read_register(watchdog, rlr), 0x123U);

    write_register(watchdog, kr, 0xAAAA);  // another key: protected again
    write_register(watchdog, pr, 1);
    write_register(watchdog, rlr, 7);
    wait(milliseconds(1));
    EXPECT_EQ(read_register(watchdog, pr), 5U);
    EXPECT_EQ(read_register(watchdog, rlr), 0x123U);
}

TEST_F(Iwdg, WhileCountingANewPrescalerDividesTheRestOfTheCountAndANewReloadWaitsForARefresh) {
    // /4 at 32 kHz: a count lasts 125 us; the start gives 512 ms.
    write_register(watchdog, kr, 0xCCCC);
    const emu::instant started = core.now();
    // The new reload value changes nothing before the next refresh.
    write_register(watchdog, kr, 0x5555);
    write_register(watchdog, rlr, 99);
    wait_until(started + milliseconds(100) - update_time);
    // The prescaler /8 takes over as 800 counts have passed: 3296 counts of 250 us are left.
    write_register(watchdog, kr, 0x5555);
    write_register(watchdog, pr, 1);
    wait_until(started + milliseconds(100) + milliseconds(824) - 1);
    EXPECT_TRUE(resets.empty());
    wait(1);
    EXPECT_EQ(resets, (std::vector<emu::instant>{started + milliseconds(924)}));

    resets.clear();  // the reset brought back /4 and 0xFFF
    write_register(watchdog, kr, 0xCCCC);
    write_register(watchdog, kr, 0x5555);
    write_register(watchdog, rlr, 99);
    wait(milliseconds(10));
    EXPECT_TRUE(resets.empty());
    write_register(watchdog, kr, 0xAAAA);  // now 100 counts of 125 us
    const emu::instant refreshed = core.now();
    wait(milliseconds(20));
    EXPECT_EQ(resets, (std::vector<emu::instant>{refreshed + emu::microseconds(12'500)}));
}

}  // namespace

TEST_F(Iwdg, FrozenTheCounterStandsAndCountsOnAfterwards) {
    // DBG_IWDG_STOP while the core is halted: the board freezes the watchdog meanwhile.
    configure(0, 99);  // 12.5 ms
    write_register(watchdog, kr, 0xCCCC);
    write_register(watchdog, kr, 0xAAAA);
    const emu::instant reloaded = core.now();
    wait(milliseconds(5));
    watchdog.set_frozen(true);
    wait(milliseconds(100));
    EXPECT_TRUE(resets.empty());
    watchdog.set_frozen(false);
    const emu::instant thawed = core.now();
    wait(milliseconds(10));
    ASSERT_EQ(resets.size(), 1U);
    // 7.5 ms were left, to within the count the freeze may cost.
    EXPECT_NEAR(
        static_cast<double>(resets[0] - thawed),
        static_cast<double>(reloaded + emu::microseconds(12'500) - (thawed - milliseconds(100))),
        static_cast<double>(emu::microseconds(125)));
}
