// The over-drive (RM0090 5.1.4, 5.4.1, 5.4.2): ODEN starts the over-drive and ODRDY follows once
// it is ready; only then may ODSWEN switch the regulator to it, which ODSWRDY reports. Clearing
// ODEN stops it: the hardware clears ODSWEN and both ready flags.
#include "chip/pwr.hpp"

#include "chip_fixture.hpp"

namespace {

using emu::microseconds;
using emu::milliseconds;
using emu_test::read_register;
using emu_test::write_register;

constexpr std::uint32_t cr = 0x00;
constexpr std::uint32_t csr = 0x04;
constexpr std::uint32_t oden = 1U << 16;
constexpr std::uint32_t odswen = 1U << 17;
constexpr std::uint32_t odrdy = 1U << 16;
constexpr std::uint32_t odswrdy = 1U << 17;

class Pwr : public emu_test::chip_test {
  protected:
    Pwr() { power.reset(); }
    std::uint32_t status() { return read_register(power, csr); }
    void set_control(std::uint32_t bits) {
        write_register(power, cr, read_register(power, cr) | bits);
    }
    emu::pwr power{core};
};

TEST_F(Pwr, TheOverDriveIsReadyAfterOdenAndTheSwitchOnlyAfterThat) {
    set_control(oden);
    EXPECT_EQ(status() & odrdy, 0U);
    wait(milliseconds(1));
    ASSERT_NE(status() & odrdy, 0U);
    EXPECT_EQ(status() & odswrdy, 0U);

    set_control(odswen);
    EXPECT_EQ(status() & odswrdy, 0U);
    wait(milliseconds(1));
    EXPECT_NE(status() & odswrdy, 0U);
}

TEST_F(Pwr, TheSwitchNeverReportsReadyBeforeTheOverDrive) {
    set_control(oden | odswen);  // the switch asked for too early
    for (int k = 0; k < 100; ++k) {
        wait(microseconds(10));
        if ((status() & odrdy) == 0) {
            EXPECT_EQ(status() & odswrdy, 0U) << "at " << 10 * (k + 1) << " us";
        }
    }
}

TEST_F(Pwr, ClearingOdenStopsTheOverDriveAndClearsTheSwitch) {
    set_control(oden);
    wait(milliseconds(1));
    set_control(odswen);
    wait(milliseconds(1));
    ASSERT_NE(status() & odswrdy, 0U);

    write_register(power, cr, read_register(power, cr) & ~oden);
    EXPECT_EQ(status() & (odrdy | odswrdy), 0U);
    EXPECT_EQ(read_register(power, cr) & odswen, 0U);
    EXPECT_FALSE(power.over_drive_on());
}

}  // namespace
