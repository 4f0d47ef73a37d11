// The debug parts a trace over SWO takes: DEMCR.TRCENA (ARMv7-M C1.6.5), the DWT's cycle counter
// (C1.8), the ITM's stimulus ports, FIFO and lock (C1.7, the packets of appendix D4), the TPIU's
// NRZ output at ACPR's baud (C1.10) and DBGMCU's trace pin (RM0090 38.16).
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/dbgmcu.hpp"
#include "core/dwt.hpp"
#include "core/itm.hpp"
#include "core/tpiu.hpp"
#include "core_program.hpp"

namespace {

constexpr std::uint32_t dwt_ctrl = 0x000;
constexpr std::uint32_t dwt_cyccnt = 0x004;
constexpr std::uint32_t cyccntena = 1U << 0;
constexpr std::uint32_t itm_ter = 0xE00;
constexpr std::uint32_t itm_tcr = 0xE80;
constexpr std::uint32_t itm_lar = 0xFB0;
constexpr std::uint32_t itm_lsr = 0xFB4;
constexpr std::uint32_t itmena = 1U << 0;
constexpr std::uint32_t tcr_busy = 1U << 23;
constexpr std::uint32_t lsr_locked = 1U << 1;
constexpr std::uint32_t tpiu_sspsr = 0x000;
constexpr std::uint32_t tpiu_cspsr = 0x004;
constexpr std::uint32_t tpiu_acpr = 0x010;
constexpr std::uint32_t tpiu_sppr = 0x0F0;
constexpr std::uint32_t tpiu_ffcr = 0x304;
constexpr std::uint32_t demcr = 0xDFC;
constexpr std::uint32_t trcena = 1U << 24;
constexpr std::uint32_t mon_en = 1U << 16;
constexpr std::uint32_t vc_corereset = 1U << 0;

std::uint32_t read(emu::peripheral& p, std::uint32_t offset) {
    return p.read(offset, 4);
}
void write(emu::peripheral& p, std::uint32_t offset, std::uint32_t value, unsigned size = 4) {
    p.write(offset, value, size);
}

// The trace blocks' surroundings: TRCENA, the processor's cycles, the complaints.
struct debug_domain {
    bool trace_enabled = true;
    std::uint64_t cycles = 0;
    std::vector<std::string> complaints;
    auto enabled() {
        return [this] { return trace_enabled; };
    }
    auto complain() {
        return [this](const std::string& what) { complaints.push_back(what); };
    }
};

TEST(Dwt, CyccntCountsTheProcessorsCyclesWhileCyccntenaAndTrcenaAreSetAndWraps) {
    debug_domain domain;
    emu::dwt unit{domain.enabled(), [&domain] { return domain.cycles; }, domain.complain()};
    EXPECT_EQ(read(unit, dwt_ctrl) >> 28, 4U);  // NUMCOMP: four comparators
    write(unit, dwt_cyccnt, 100);
    domain.cycles += 50;
    EXPECT_EQ(read(unit, dwt_cyccnt), 100U) << "counts only once CYCCNTENA is set";

    write(unit, dwt_ctrl, read(unit, dwt_ctrl) | cyccntena);
    domain.cycles += 7;
    EXPECT_EQ(read(unit, dwt_cyccnt), 107U);

    domain.trace_enabled = false;
    unit.trace_enable_changed();
    domain.cycles += 1000;
    domain.trace_enabled = true;
    unit.trace_enable_changed();
    domain.cycles += 3;
    EXPECT_EQ(read(unit, dwt_cyccnt), 110U) << "stopped while TRCENA was clear";

    write(unit, dwt_cyccnt, 0xFFFF'FFFE);
    domain.cycles += 5;
    EXPECT_EQ(read(unit, dwt_cyccnt), 3U);
    EXPECT_EQ(read(unit, dwt_ctrl) >> 28, 4U) << "NUMCOMP is read-only";
    EXPECT_TRUE(domain.complaints.empty());

    unit.power_on_reset();
    domain.cycles += 10;
    EXPECT_EQ(read(unit, dwt_cyccnt), 0U);
    EXPECT_EQ(read(unit, dwt_ctrl) & cyccntena, 0U);
}

TEST(TraceBlocks, WithoutTrcenaAReadComplainsAndAWriteIsLost) {
    debug_domain domain;
    emu::dwt watchpoints{domain.enabled(), [&domain] { return domain.cycles; }, domain.complain()};
    emu::itm instrumentation{domain.enabled(), [] {}, domain.complain()};
    write(instrumentation, itm_lar, emu::itm::unlock_key);
    domain.trace_enabled = false;
    write(watchpoints, dwt_cyccnt, 42);
    write(instrumentation, itm_tcr, itmena);
    domain.trace_enabled = true;
    EXPECT_EQ(read(watchpoints, dwt_cyccnt), 0U);
    EXPECT_EQ(read(instrumentation, itm_tcr), 0U);
    EXPECT_TRUE(domain.complaints.empty());

    domain.trace_enabled = false;
    EXPECT_EQ(read(watchpoints, dwt_ctrl), 0U);
    EXPECT_EQ(read(instrumentation, 0), 0U);
    ASSERT_EQ(domain.complaints.size(), 2U);
    EXPECT_NE(domain.complaints[0].find("DWT"), std::string::npos);
    EXPECT_NE(domain.complaints[1].find("ITM"), std::string::npos);
}

// An ITM unlocked, enabled, with some ports on; its bytes as the TPIU would take them.
struct itm_bench {
    debug_domain domain;
    emu::itm unit{domain.enabled(), [] {}, domain.complain()};
    explicit itm_bench(std::uint32_t ports) {
        write(unit, itm_lar, emu::itm::unlock_key);
        write(unit, itm_tcr, itmena);
        write(unit, itm_ter, ports);
    }
    std::vector<std::uint8_t> bytes() {
        std::vector<std::uint8_t> out;
        while (const std::optional<std::uint8_t> b = unit.take_byte()) {
            out.push_back(*b);
        }
        return out;
    }
};

TEST(Itm, AWriteToAnEnabledPortIsASourcePacketOfItsSizeLowestByteFirst) {
    struct write_case {
        unsigned port;
        unsigned size;
        std::uint32_t value;
        std::vector<std::uint8_t> packet;
    };
    const write_case cases[] = {
        {0, 1, 0xAB, {0x01, 0xAB}},
        {0, 2, 0xBEEF, {0x02, 0xEF, 0xBE}},
        {0, 4, 0x1234'5678, {0x03, 0x78, 0x56, 0x34, 0x12}},
        {5, 4, 0xE1, {0x2B, 0xE1, 0, 0, 0}},
        {31, 1, 7, {0xF9, 7}},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE("port " + std::to_string(c.port) + ", " + std::to_string(c.size) + " bytes");
        itm_bench itm{1U << c.port};
        write(itm.unit, 4 * c.port, c.value, c.size);
        EXPECT_EQ(itm.bytes(), c.packet);
    }
}

TEST(Itm, AWriteGoesOutOnlyWithTheUnitAndItsPortEnabledAndTheControlsBehindTheLock) {
    itm_bench itm{1U << 0};
    write(itm.unit, 4, 1);  // port 1: off
    EXPECT_TRUE(itm.bytes().empty());

    write(itm.unit, itm_tcr, 0);
    write(itm.unit, 0, 1);
    EXPECT_TRUE(itm.bytes().empty()) << "ITMENA clear";
    write(itm.unit, itm_ter, 1U << 1);
    EXPECT_EQ(read(itm.unit, itm_ter), 1U) << "TER takes writes only while ITMENA is set";

    write(itm.unit, itm_lar, 0);
    EXPECT_NE(read(itm.unit, itm_lsr) & lsr_locked, 0U);
    write(itm.unit, itm_tcr, itmena);
    EXPECT_EQ(read(itm.unit, itm_tcr), 0U) << "locked";
    write(itm.unit, itm_lar, emu::itm::unlock_key);
    EXPECT_EQ(read(itm.unit, itm_lsr) & lsr_locked, 0U);
    write(itm.unit, itm_tcr, itmena);
    write(itm.unit, 0, 1);
    EXPECT_EQ(itm.bytes(), (std::vector<std::uint8_t>{0x03, 1, 0, 0, 0}));
}

TEST(Itm, AFullFifoSaysSoLosesTheWriteAndSendsAnOverflowPacketOnceThereIsRoom) {
    itm_bench itm{1U << 0};
    EXPECT_EQ(read(itm.unit, 0), 1U) << "FIFOREADY";
    write(itm.unit, 0, 0x11);
    EXPECT_EQ(read(itm.unit, 0), 0U);
    EXPECT_NE(read(itm.unit, itm_tcr) & tcr_busy, 0U);
    write(itm.unit, 0, 0x22);  // lost
    EXPECT_EQ(itm.bytes(),
              (std::vector<std::uint8_t>{0x03, 0x11, 0, 0, 0, emu::itm::overflow_packet}));
    EXPECT_EQ(read(itm.unit, 0), 1U);
    EXPECT_EQ(read(itm.unit, itm_tcr) & tcr_busy, 0U);
    write(itm.unit, 0, 0x33);
    EXPECT_EQ(itm.bytes(), (std::vector<std::uint8_t>{0x03, 0x33, 0, 0, 0}));
}

// A TPIU fed from a list of bytes, at 180 MHz (4 units a cycle).
struct tpiu_bench {
    static constexpr emu::duration traceclkin = 4;
    emu::event_queue events;
    emu::instant now = 1000;
    std::deque<std::uint8_t> waiting;
    std::vector<emu::tpiu::pin_byte> sent;
    emu::tpiu port{events, [this] { return now; }, [] { return traceclkin; },
                   [this]() -> std::optional<std::uint8_t> {
                       if (waiting.empty()) {
                           return std::nullopt;
                       }
                       const std::uint8_t b = waiting.front();
                       waiting.pop_front();
                       return b;
                   },
                   [this](const emu::tpiu::pin_byte& b) { sent.push_back(b); }};
    void run_until(emu::instant t) {
        now = t;
        events.run_due(t);
    }
};

TEST(Tpiu, EachByteTakesTenBitsOfAcprPlusOneTraceClocksInNrzOnlyWithTheFormatterBypassed) {
    struct port_case {
        const char* name;
        std::uint32_t sppr;
        bool formatter_off;
        bool nrz;
    };
    const port_case cases[] = {
        {"as at reset: Manchester, the formatter on", 1, false, false},
        {"NRZ, the formatter on", 2, false, false},
        {"Manchester, the formatter bypassed", 1, true, false},
        {"NRZ, the formatter bypassed", 2, true, true},
    };
    constexpr std::uint32_t prescaler = 90;  // 2 MHz from 180 MHz
    constexpr emu::duration byte_time = emu::duration{10} * prescaler * tpiu_bench::traceclkin;
    for (const port_case& c : cases) {
        SCOPED_TRACE(c.name);
        tpiu_bench bench;
        EXPECT_EQ(read(bench.port, tpiu_sspsr), 0xFU);
        EXPECT_EQ(read(bench.port, tpiu_cspsr), 1U);
        EXPECT_EQ(read(bench.port, tpiu_sppr), 1U);
        EXPECT_EQ(read(bench.port, tpiu_ffcr), 0x102U);
        write(bench.port, tpiu_acpr, prescaler - 1);
        write(bench.port, tpiu_sppr, c.sppr);
        if (c.formatter_off) {
            write(bench.port, tpiu_ffcr, 0x100);
        }
        bench.waiting = {0x03, 0x5A};
        bench.port.bytes_waiting();
        bench.run_until(1000 + byte_time - 1);
        EXPECT_TRUE(bench.sent.empty());
        bench.run_until(1000 + 2 * byte_time);
        ASSERT_EQ(bench.sent.size(), 2U);
        EXPECT_EQ(bench.sent[0].value, 0x03);
        EXPECT_EQ(bench.sent[0].end, 1000 + byte_time);
        EXPECT_EQ(bench.sent[1].value, 0x5A);
        EXPECT_EQ(bench.sent[1].end, 1000 + 2 * byte_time);
        EXPECT_EQ(bench.sent[1].bit, prescaler * tpiu_bench::traceclkin);
        EXPECT_EQ(bench.sent[1].nrz, c.nrz);
        EXPECT_FALSE(bench.port.shifting());
    }
}

TEST(Tpiu, AtTheRunsEndTheBytesLeftGoOutWhole) {
    tpiu_bench bench;
    bench.waiting = {1, 2, 3};
    bench.port.bytes_waiting();
    bench.port.finish();
    ASSERT_EQ(bench.sent.size(), 3U);
    EXPECT_EQ(bench.sent[2].value, 3);
    EXPECT_FALSE(bench.port.shifting());
}

TEST(Dbgmcu, PutsTraceswoOnItsPinWithTraceIoenAndTraceModeAsynchronous) {
    emu::dbgmcu mcu;
    EXPECT_EQ(read(mcu, 0), 0x2001'0419U);
    const std::pair<std::uint32_t, bool> cases[] = {{0x00, false}, {0x07, false}, {0x20, true},
                                                    {0x27, true},  {0x60, false}, {0xE0, false}};
    for (const auto& [cr, asynchronous] : cases) {
        SCOPED_TRACE(cr);
        write(mcu, 4, cr);
        EXPECT_EQ(read(mcu, 4), cr);
        EXPECT_EQ(mcu.asynchronous_trace(), asynchronous);
    }
    mcu.power_on_reset();
    EXPECT_EQ(read(mcu, 4), 0U);
}

using emu_test::core_program;

class Demcr : public core_program {};

TEST_F(Demcr, KeepsTrcenaAndTheVectorCatchesThroughASystemResetAndOnlyPowerOnClearsThem) {
    start();
    core.scs().write(demcr, trcena | mon_en | vc_corereset, 4);
    core.reset_now(emu::reset_cause::software);
    EXPECT_EQ(core.scs().read(demcr, 4), trcena | vc_corereset) << "MON_EN is reset by any reset";
    core.power_up();
    EXPECT_EQ(core.scs().read(demcr, 4), 0U);
}

TEST_F(Demcr, TheCoresCyclesCountAtEachClockItRanAtAsleepToo) {
    start();
    const std::uint64_t at_start = core.core_cycles();
    core.sleep_until(core.now() + 100 * emu::period_of_hz(16'000'000));
    core.set_core_clock_hz(180'000'000);
    core.sleep_until(core.now() + 10 * emu::period_of_hz(180'000'000));
    EXPECT_EQ(core.core_cycles() - at_start, 110U);
}

}  // namespace
