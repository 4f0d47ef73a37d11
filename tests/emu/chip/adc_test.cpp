// ADC1 (RM0090 13.3, 13.5, 13.8, 13.13): a regular conversion started by SWSTART (only with ADON
// set; the bit clears as the conversion starts) takes the sampling time plus 12 cycles (10, 8, 6
// at lower resolutions) of the converter clock, APB2 / ADCPRE; it ends with EOC, which reading
// DR clears. With EOCS or DMA set, a result that finds the last one unread sets OVR, which stops
// the regular sequence and leaves SWSTART ignored until OVR is cleared.
#include "chip/adc.hpp"

#include "chip/complaints.hpp"
#include "chip_fixture.hpp"

namespace {

using emu::microseconds;
using emu_test::read_register;
using emu_test::write_register;

constexpr std::uint32_t sr = 0x00;
constexpr std::uint32_t cr1 = 0x04;
constexpr std::uint32_t cr2 = 0x08;
constexpr std::uint32_t smpr2 = 0x10;
constexpr std::uint32_t sqr1 = 0x2C;
constexpr std::uint32_t sqr3 = 0x34;
constexpr std::uint32_t dr = 0x4C;
constexpr std::uint32_t ccr = 0x04;  // in the common block

constexpr std::uint32_t eoc = 1U << 1;
constexpr std::uint32_t strt = 1U << 4;
constexpr std::uint32_t ovr = 1U << 5;
constexpr std::uint32_t eocie = 1U << 5;
constexpr std::uint32_t scan = 1U << 8;
constexpr std::uint32_t adon = 1U << 0;
constexpr std::uint32_t cont = 1U << 1;
constexpr std::uint32_t dma = 1U << 8;
constexpr std::uint32_t eocs = 1U << 10;
constexpr std::uint32_t swstart = 1U << 30;

constexpr unsigned channel = 5;
constexpr std::uint16_t input = 0xABC;

class Adc : public emu_test::chip_test {
  protected:
    Adc() {
        common.attach({&unit, nullptr, nullptr});
        common.reset();
        unit.reset();
        unit.set_input([this](unsigned ch, emu::instant) -> std::uint16_t {
            ++conversions;
            return ch == channel ? input : 0;
        });
        write_register(unit, sqr3, channel);
    }
    // ADON, then the stabilisation time before the first start.
    void switch_on(std::uint32_t more = 0) {
        write_register(unit, cr2, adon | more);
        wait(microseconds(3));
    }
    void start() { write_register(unit, cr2, read_register(unit, cr2) | swstart); }
    bool converted() { return (unit.status() & eoc) != 0; }

    unsigned conversions = 0;  // started, each sampling its input
    emu::complaints notes;
    emu::adc_common common{clocks};
    emu::adc_unit unit{1, core, common, notes};
};

TEST_F(Adc, AConversionTakesTheSamplingTimePlusTheConversionCyclesOfTheConverterClock) {
    struct timing_case {
        const char* name;
        std::uint32_t adcpre;  // APB2 (16 MHz on HSI) over 2, 4, 6, 8
        std::uint32_t smp;
        std::uint32_t res;
        std::uint64_t cycles;
        std::uint64_t converter_hz;
        std::uint32_t data;
    };
    const timing_case cases[] = {
        {"3 cycles at 12 bits, /2", 0, 0, 0, 3 + 12, 8'000'000, input},
        {"144 cycles at 12 bits, /4", 1, 6, 0, 144 + 12, 4'000'000, input},
        {"480 cycles at 10 bits, /8", 3, 7, 1, 480 + 10, 2'000'000, input >> 2},
        {"28 cycles at 8 bits, /2", 0, 2, 2, 28 + 8, 8'000'000, input >> 4},
        {"15 cycles at 6 bits, /6", 2, 1, 3, 15 + 6, 16'000'000 / 6, input >> 6},
    };
    for (const timing_case& c : cases) {
        SCOPED_TRACE(c.name);
        unit.reset();
        write_register(unit, sqr3, channel);
        write_register(common, ccr, c.adcpre << 16);
        write_register(unit, smpr2, c.smp << (3 * channel));
        write_register(unit, cr1, c.res << 24 | eocie);
        switch_on();
        start();
        const emu::instant started = core.now();
        // In the board's time units: 720 MHz / 2.67 MHz is 270 exactly.
        const emu::duration length = c.cycles * emu::units_per_second / c.converter_hz;
        EXPECT_NE(unit.status() & strt, 0U);

        wait_until(started + length - 1);
        EXPECT_FALSE(converted());
        EXPECT_FALSE(core.exceptions().irq_line(emu::adc_unit::irq));
        wait_until(started + length);
        EXPECT_TRUE(converted());
        EXPECT_TRUE(core.exceptions().irq_line(emu::adc_unit::irq));
        EXPECT_EQ(read_register(unit, dr), c.data);
        EXPECT_FALSE(converted());
        EXPECT_FALSE(core.exceptions().irq_line(emu::adc_unit::irq));
    }
}

TEST_F(Adc, SwstartStartsNothingWhileTheConverterIsOffAndClearsAsItStarts) {
    write_register(unit, cr2, swstart);
    wait(microseconds(100));
    EXPECT_EQ(unit.status() & (strt | eoc), 0U);
    EXPECT_EQ(read_register(unit, cr2) & swstart, 0U);

    switch_on();
    start();
    EXPECT_EQ(read_register(unit, cr2) & swstart, 0U);
    wait(microseconds(100));
    ASSERT_TRUE(converted());
    read_register(unit, dr);

    // Changing another bit of CR2 the usual way starts no second conversion.
    write_register(unit, cr2, read_register(unit, cr2) | eocs);
    wait(microseconds(100));
    EXPECT_FALSE(converted());
}

TEST_F(Adc, AnOverrunStopsTheRegularSequenceAndItsTriggersUntilOvrIsCleared) {
    struct overrun_case {
        const char* name;
        std::uint32_t cr1_bits;
        std::uint32_t cr2_bits;
        bool overrun;
    };
    const overrun_case cases[] = {
        {"continuous, EOC at each conversion", 0, cont | eocs, true},
        {"continuous, DMA requests", 0, cont | dma, true},
        {"continuous, EOC at the end of the sequence", 0, cont, false},
        {"a scan of three, EOC at each conversion", scan, eocs, true},
    };
    // 15 cycles at 8 MHz: a conversion lasts 1.875 us.
    for (const overrun_case& c : cases) {
        SCOPED_TRACE(c.name);
        unit.reset();
        write_register(unit, sqr3, channel | channel << 5 | channel << 10);
        write_register(unit, sqr1, 2U << 20);  // three ranks, used only with SCAN
        write_register(unit, cr1, c.cr1_bits);
        switch_on(c.cr2_bits);
        conversions = 0;
        start();
        wait(microseconds(2));
        EXPECT_TRUE(converted());
        EXPECT_EQ(unit.status() & ovr, 0U);
        wait(microseconds(2));
        EXPECT_EQ((unit.status() & ovr) != 0, c.overrun);
        wait(microseconds(10));
        if (!c.overrun) {
            EXPECT_GT(conversions, 6U);
            continue;
        }
        // The second result found the first unread: nothing more was converted.
        EXPECT_EQ(conversions, 2U);
        read_register(unit, dr);
        start();
        wait(microseconds(10));
        EXPECT_EQ(conversions, 2U);

        write_register(unit, sr, ~ovr);
        start();
        wait(microseconds(1));
        EXPECT_EQ(conversions, 3U);
    }
}

}  // namespace
