// The independent watchdog (RM0090 21.3, 21.4; table 107): 0xCCCC starts it, counting down from
// RLR at LSI / (4 x 2^PR) and resetting the chip when the count runs out, (RLR + 1) counts after
// the start or the last 0xAAAA; PR and RLR take writes only after 0x5555 (any other key protects
// them again), and PVU / RVU show an update on its way into the LSI domain.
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

TEST_F(Iwdg, ResetsTheChipReloadPlusOneCountsOfItsPrescaledClockAfterTheStart) {
    struct timeout_case {
        const char* name;
        std::uint32_t prescaler;
        std::uint32_t reload;
        emu::duration timeout;
    };
    const timeout_case cases[] = {
        {"/4, the largest reload", 0, 0xFFF, milliseconds(512)},
        {"/4, reload 0", 0, 0, emu::microseconds(125)},
        {"/32, reload 99", 3, 99, milliseconds(100)},
        {"/256, the largest reload", 6, 0xFFF, milliseconds(32'768)},
    };
    for (const timeout_case& c : cases) {
        SCOPED_TRACE(c.name);
        resets.clear();
        configure(c.prescaler, c.reload);
        write_register(watchdog, kr, 0xCCCC);
        const emu::instant started = core.now();
        ASSERT_TRUE(watchdog.running());

        wait_until(started + c.timeout - 1);
        EXPECT_TRUE(resets.empty());
        wait_until(started + c.timeout);
        EXPECT_EQ(resets, (std::vector<emu::instant>{started + c.timeout}));
        EXPECT_NE(read_register(clocks, csr) & iwdgrstf, 0U);
        EXPECT_FALSE(watchdog.running());  // only a reset stops it, and the reset did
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

TEST_F(Iwdg, PrescalerAndReloadTakeWritesOnlyAfterTheUnlockKey) {
    write_register(watchdog, pr, 5);
    write_register(watchdog, rlr, 0x123);
    EXPECT_EQ(read_register(watchdog, pr), 0U);
    EXPECT_EQ(read_register(watchdog, rlr), 0xFFFU);
    EXPECT_EQ(read_register(watchdog, sr), 0U);

    write_register(watchdog, kr, 0x5555);
    write_register(watchdog, pr, 5);
    write_register(watchdog, rlr, 0x123);
    EXPECT_EQ(read_register(watchdog, pr), 5U);
    EXPECT_EQ(read_register(watchdog, rlr), 0x123U);
    EXPECT_EQ(read_register(watchdog, sr), pvu | rvu);
    wait(milliseconds(1));
    EXPECT_EQ(read_register(watchdog, sr), 0U);

    write_register(watchdog, kr, 0xAAAA);  // another key: protected again
    write_register(watchdog, pr, 1);
    write_register(watchdog, rlr, 7);
    EXPECT_EQ(read_register(watchdog, pr), 5U);
    EXPECT_EQ(read_register(watchdog, rlr), 0x123U);
}

}  // namespace
