// Halting debug as a debugger reaches it through the debug port (ARMv7-M C1.6, C1.8, C1.11):
// DHCSR and its key, halt and step with time going on, DCRSR/DCRDR for every register, DEMCR's
// vector catches, AIRCR's resets, the FPB's breakpoints and the DWT's watchpoints.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dwt.hpp"
#include "core_program.hpp"

namespace {

using namespace emu_test;
namespace exception = emu::exception;
namespace dhcsr_bits = emu::dhcsr_bits;
namespace dfsr_bits = emu::dfsr_bits;
namespace demcr_bits = emu::demcr_bits;

constexpr std::uint32_t dhcsr = 0xE000'EDF0;
constexpr std::uint32_t dcrsr = 0xE000'EDF4;
constexpr std::uint32_t dcrdr = 0xE000'EDF8;
constexpr std::uint32_t demcr = 0xE000'EDFC;
constexpr std::uint32_t dfsr = 0xE000'ED30;
constexpr std::uint32_t aircr = 0xE000'ED0C;
constexpr std::uint32_t hfsr = 0xE000'ED2C;
constexpr std::uint32_t fp_ctrl = 0xE000'2000;
constexpr std::uint32_t fp_remap = 0xE000'2004;
constexpr std::uint32_t fp_comp0 = 0xE000'2008;
constexpr std::uint32_t dwt_comp0 = 0x020;  // offsets in the DWT
constexpr std::uint32_t dwt_mask0 = 0x024;
constexpr std::uint32_t dwt_function0 = 0x028;
constexpr std::uint32_t key = dhcsr_bits::dbgkey;
constexpr std::uint32_t regwnr = 1U << 16;
constexpr std::uint32_t trcena = 1U << 24;

constexpr std::uint16_t bkpt = 0xBE00;
constexpr std::uint16_t str_r1_r0 = 0x6001;  // STR r1, [r0]
constexpr std::uint32_t watched = 0x2000'0100;

class CoreDebug : public core_program {
  protected:
    // The program from the reset vector: r0 := watched (a literal), then the halfwords, then B .
    void load(std::vector<std::uint16_t> halfwords, bool faults_enabled = true) {
        std::vector<std::uint16_t> all{thumb::ldr_literal(0, 0), 0xE001, thumb::low(watched),
                                       thumb::high(watched)};
        all.insert(all.end(), halfwords.begin(), halfwords.end());
        all.push_back(thumb::branch_self);
        code(all);
        start(faults_enabled);
    }
    static constexpr std::uint32_t at(unsigned k) { return code_start + 8 + 2 * k; }

    // The debugger's accesses, through the debug port's path into the bus.
    std::uint32_t dap_read(std::uint32_t address) {
        std::array<std::uint8_t, 4> bytes{};
        EXPECT_EQ(core.bus().debug_read(address, bytes), 4U) << std::hex << address;
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < bytes.size(); ++k) {
            value |= std::uint32_t{bytes[k]} << (8 * k);
        }
        return value;
    }
    void dap_write(std::uint32_t address, std::uint32_t value) {
        const std::array<std::uint8_t, 4> bytes{
            static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        EXPECT_EQ(core.bus().debug_write(address, bytes), 4U) << std::hex << address;
    }
    // A register read or written as a debugger does it: DCRSR, then S_REGRDY, then DCRDR.
    std::uint32_t read_core(unsigned regsel) {
        dap_write(dcrsr, regsel);
        EXPECT_NE(dap_read(dhcsr) & dhcsr_bits::s_regrdy, 0U);
        return dap_read(dcrdr);
    }
    void write_core(unsigned regsel, std::uint32_t value) {
        dap_write(dcrdr, value);
        dap_write(dcrsr, regwnr | regsel);
        EXPECT_NE(dap_read(dhcsr) & dhcsr_bits::s_regrdy, 0U);
    }
    void halt() { dap_write(dhcsr, key | dhcsr_bits::c_debugen | dhcsr_bits::c_halt); }
    void resume() { dap_write(dhcsr, key | dhcsr_bits::c_debugen); }
    void step() { dap_write(dhcsr, key | dhcsr_bits::c_debugen | dhcsr_bits::c_step); }
    std::uint32_t pc() const { return core.reg(UC_ARM_REG_PC); }
};

TEST_F(CoreDebug, DhcsrTakesOnlyKeyedWordWritesAndCDebugenOnlyFromTheDebugger) {
    load({});
    struct write_case {
        const char* name;
        std::uint32_t value;
        bool from_debugger;
        std::uint32_t control;  // DHCSR[3:0] after it
    };
    const write_case cases[] = {
        {"no key", dhcsr_bits::c_debugen | dhcsr_bits::c_halt, true, 0},
        {"a wrong key", 0xA05E'0000U | dhcsr_bits::c_debugen, true, 0},
        {"the core's own write", key | dhcsr_bits::c_debugen, false, 0},
        {"the debugger's", key | dhcsr_bits::c_debugen, true, dhcsr_bits::c_debugen},
        {"the core's own write keeps C_DEBUGEN and may halt", key | dhcsr_bits::c_halt, false,
         dhcsr_bits::c_debugen | dhcsr_bits::c_halt},
        {"no key again", 0, true, dhcsr_bits::c_debugen | dhcsr_bits::c_halt},
        {"C_DEBUGEN cleared takes the rest with it", key | dhcsr_bits::c_halt, true, 0},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.from_debugger) {
            dap_write(dhcsr, c.value);
        } else {
            core.scs().write(0xDF0, c.value, 4);
        }
        EXPECT_EQ(dap_read(dhcsr) & 0xFU, c.control);
        EXPECT_EQ((dap_read(dhcsr) & dhcsr_bits::s_halt) != 0,
                  (c.control & dhcsr_bits::c_halt) != 0);
    }
}

TEST_F(CoreDebug, AHaltedCoreRunsNothingWhileTimeAndItsEventsGoOn) {
    load({thumb::movs(1, 1), thumb::movs(2, 2)});
    halt();
    EXPECT_EQ(dap_read(dfsr), dfsr_bits::halted);
    const std::uint64_t instructions = core.instructions();
    const emu::instant from = core.now();
    bool event_ran = false;
    core.events().schedule(from + emu::microseconds(5), [&](emu::instant) { event_ran = true; });
    run();
    EXPECT_EQ(core.now(), from + emu::microseconds(20));
    EXPECT_TRUE(event_ran);
    EXPECT_EQ(core.instructions(), instructions);
    EXPECT_EQ(pc(), code_start);
    // A step runs one instruction and halts again; resumed, the core runs on.
    step();
    run();
    EXPECT_EQ(pc(), code_start + 2);
    EXPECT_EQ(core.instructions(), instructions + 1);
    EXPECT_NE(dap_read(dhcsr) & dhcsr_bits::s_halt, 0U);
    resume();
    run();
    EXPECT_EQ(core.reg(UC_ARM_REG_R2), 2U);
    EXPECT_EQ(dap_read(dhcsr) & dhcsr_bits::s_halt, 0U);
}

TEST_F(CoreDebug, SysTickStandsWhileTimePassesWithTheCoreHalted) {
    load({});
    core.scs().write(0x014, 999, 4);  // SYST_RVR
    core.scs().write(0x010, 5, 4);    // SYST_CSR: ENABLE, the processor clock
    run(emu::microseconds(10));
    halt();
    const std::uint32_t at_halt = core.scs().read(0x018, 4);
    run();
    EXPECT_EQ(core.scs().read(0x018, 4), at_halt);
    resume();
    run(emu::microseconds(1));  // 16 cycles at 16 MHz
    EXPECT_EQ((at_halt + 1000 - core.scs().read(0x018, 4)) % 1000, 16U);
}

TEST_F(CoreDebug, TheStickyStatusBitsClearOnAReadOfTheirByteOnly) {
    load({thumb::movs(1, 1)});
    run();  // reset (power-up) and instructions retired since the last read
    std::array<std::uint8_t, 1> low{};
    ASSERT_EQ(core.bus().debug_read(dhcsr, low), 1U);  // a byte of the low half keeps them
    const std::uint32_t sticky = dhcsr_bits::s_reset_st | dhcsr_bits::s_retire_st;
    EXPECT_EQ(dap_read(dhcsr) & sticky, sticky);
    EXPECT_EQ(dap_read(dhcsr) & sticky, 0U);
    run();
    EXPECT_EQ(dap_read(dhcsr) & sticky, dhcsr_bits::s_retire_st) << "the core spins on B .";
    halt();
    dap_read(dhcsr);
    run();
    EXPECT_EQ(dap_read(dhcsr) & sticky, 0U) << "a halted core retires nothing";
    core.lock_up();
    EXPECT_NE(dap_read(dhcsr) & dhcsr_bits::s_lockup, 0U);
    core.reset_now(emu::reset_cause::software);
    const std::uint32_t after_reset = dap_read(dhcsr);
    EXPECT_NE(after_reset & dhcsr_bits::s_reset_st, 0U);
    EXPECT_EQ(after_reset & (dhcsr_bits::s_lockup | dhcsr_bits::s_halt), 0U)
        << "a reset ends the lockup and clears C_HALT";
}

TEST_F(CoreDebug, DcrsrReadsAndWritesEveryCoreRegister) {
    load({});
    halt();
    struct register_case {
        unsigned regsel;
        int reg;  // the CPU model's
        std::uint32_t written;
        std::uint32_t read;  // what a read gives back
    };
    const register_case cases[] = {
        {0, UC_ARM_REG_R0, 0x1111'0000, 0x1111'0000},
        {12, UC_ARM_REG_R12, 0xC0DE'000C, 0xC0DE'000C},
        {13, UC_ARM_REG_SP, 0x2000'7F00, 0x2000'7F00},
        {14, UC_ARM_REG_LR, 0x0800'1235, 0x0800'1235},
        {15, UC_ARM_REG_PC, 0x0800'1100, 0x0800'1100},
        // IPSR stays the exception the core is in (thread mode: 0).
        {16, UC_ARM_REG_XPSR, 0xF100'0003, 0xF100'0000},
        {17, UC_ARM_REG_MSP, 0x2000'6000, 0x2000'6000},
        {18, UC_ARM_REG_PSP, 0x2000'5000, 0x2000'5000},
        // CONTROL's three bits, FAULTMASK, BASEPRI's four, PRIMASK.
        {20, UC_ARM_REG_PRIMASK, 0xFF01'FFFF, 0x0701'F001},
        {33, UC_ARM_REG_FPSCR, 0x0340'0000, 0x0340'0000},
        {64, UC_ARM_REG_S0, 0x3F80'0000, 0x3F80'0000},
        {95, UC_ARM_REG_S31, 0x4049'0FDB, 0x4049'0FDB},
    };
    for (const register_case& c : cases) {
        SCOPED_TRACE(c.regsel);
        write_core(c.regsel, c.written);
        EXPECT_EQ(read_core(c.regsel), c.read);
        if (c.regsel != 20) {
            EXPECT_EQ(core.reg(c.reg) & ~1U, c.read & ~1U);
        }
    }
    // A reserved REGSEL transfers nothing.
    dap_write(dcrdr, 0x1234'5678);
    dap_write(dcrsr, 19);
    EXPECT_EQ(dap_read(dcrdr), 0x1234'5678U);
    // A transfer needs Debug state: while the core runs, S_REGRDY stays clear.
    resume();
    dap_write(dcrsr, 0);
    EXPECT_EQ(dap_read(dhcsr) & dhcsr_bits::s_regrdy, 0U);
}

TEST_F(CoreDebug, VectorCatchesHaltTheCoreAtTheHandlerOfWhatTheyCatch) {
    constexpr std::uint16_t lsls_r2_r2_24 = 0x0612;
    struct catch_case {
        const char* name;
        std::vector<std::uint16_t> code;
        bool faults_enabled;
        std::uint32_t catches;
        int handler;
        bool divide_trap = false;   // CCR.DIV_0_TRP
        bool msp_in_flash = false;  // where nothing can be stacked
    };
    const catch_case cases[] = {
        {"UDF with the faults disabled",
         {thumb::udf},
         false,
         demcr_bits::vc_harderr,
         exception::hard_fault},
        {"UDF", {thumb::udf}, true, demcr_bits::vc_staterr, exception::usage_fault},
        // SDIV r0, r1, r2 with r2 zero from reset.
        {"a divide by zero",
         {0xFB91, 0xF0F2},
         true,
         demcr_bits::vc_chkerr,
         exception::usage_fault,
         true},
        // VMOV.F32 s0, #1.0
        {"a floating-point instruction without CPACR",
         {0xEEB7, 0x0A00},
         true,
         demcr_bits::vc_nocperr,
         exception::usage_fault},
        {"a load where nothing answers",
         {thumb::movs(2, 0x50), lsls_r2_r2_24, thumb::ldr(1, 2)},
         true,
         demcr_bits::vc_buserr,
         exception::bus_fault},
        // The derived BusFault may not preempt the UsageFault it came with: HardFault.
        {"stacking where nothing can be stacked",
         {thumb::udf},
         true,
         demcr_bits::vc_interr,
         exception::hard_fault,
         false,
         true},
    };
    for (const catch_case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto set_up = [&] {
            load(c.code, c.faults_enabled);
            if (c.divide_trap) {
                core.scs().write(0xD14, 1U << 4, 4);
            }
            if (c.msp_in_flash) {
                core.set_reg(UC_ARM_REG_MSP, flash + 0x8000);
            }
        };
        set_up();
        halt();
        dap_write(demcr, c.catches);
        resume();
        run();
        EXPECT_NE(dap_read(dhcsr) & dhcsr_bits::s_halt, 0U);
        EXPECT_EQ(dap_read(dfsr), dfsr_bits::halted | dfsr_bits::vcatch);
        EXPECT_EQ(pc(), handler(c.handler));
        EXPECT_EQ(core.current_exception(), c.handler);
        // Without the catch the same fault runs its handler.
        set_up();
        run();
        EXPECT_EQ(dap_read(dhcsr) & dhcsr_bits::s_halt, 0U);
        EXPECT_EQ(core.current_exception(), c.handler);
    }
}

TEST_F(CoreDebug, VcCoreresetHaltsAtTheResetVectorAfterEachReset) {
    load({thumb::movs(1, 1)});
    halt();
    dap_read(dhcsr);  // S_RESET_ST from power-up read away
    dap_write(demcr, demcr_bits::vc_corereset | trcena);
    dap_write(dfsr, 0x1F);  // write one to clear
    EXPECT_EQ(dap_read(dfsr), 0U);
    // SYSRESETREQ without VECTKEY is ignored; with it the chip resets once the core is let go.
    dap_write(aircr, 1U << 2);
    run();
    EXPECT_EQ(dap_read(dhcsr) & dhcsr_bits::s_reset_st, 0U);
    dap_write(aircr, 0x05FA'0000U | 1U << 2);
    run();
    const std::uint32_t status = dap_read(dhcsr);
    EXPECT_EQ(status & (dhcsr_bits::s_reset_st | dhcsr_bits::s_halt),
              dhcsr_bits::s_reset_st | dhcsr_bits::s_halt);
    EXPECT_EQ(dap_read(dfsr), dfsr_bits::vcatch);
    EXPECT_EQ(pc(), code_start);
    EXPECT_EQ(dap_read(demcr), demcr_bits::vc_corereset | trcena) << "only power-on resets it";
    // Without the catch, a reset clears C_HALT: the core runs from the reset vector.
    dap_write(demcr, trcena);
    dap_write(aircr, 0x05FA'0000U | 1U << 2);
    run();
    EXPECT_EQ(dap_read(dhcsr) & dhcsr_bits::s_halt, 0U);
    EXPECT_EQ(core.reg(UC_ARM_REG_R1), 1U);
}

TEST_F(CoreDebug, VectresetResetsTheProcessorAloneAndSysresetreqTheChip) {
    load({thumb::movs(1, 1)});
    std::vector<emu::reset_cause> system_resets;
    core.on_reset([&](emu::reset_cause cause) { system_resets.push_back(cause); });
    run();
    halt();
    dap_write(aircr, 0x05FA'0000U | 1U << 0);  // VECTRESET
    run();
    EXPECT_TRUE(system_resets.empty());
    EXPECT_NE(dap_read(dhcsr) & dhcsr_bits::s_reset_st, 0U);
    EXPECT_EQ(core.reg(UC_ARM_REG_R1), 1U) << "the core ran from the reset vector again";
    dap_write(aircr, 0x05FA'0000U | 1U << 2);  // SYSRESETREQ
    run();
    EXPECT_EQ(system_resets, std::vector{emu::reset_cause::software});
}

TEST_F(CoreDebug, BkptHaltsWithHaltingDebugAndIsAHardFaultWithout) {
    load({thumb::movs(1, 1), bkpt, thumb::movs(2, 2)});
    halt();
    resume();
    run();
    EXPECT_EQ(pc(), at(1));
    EXPECT_EQ(dap_read(dfsr) & dfsr_bits::bkpt, dfsr_bits::bkpt);
    EXPECT_EQ(core.reg(UC_ARM_REG_R2), 0U);

    load({thumb::movs(1, 1), bkpt, thumb::movs(2, 2)});
    run();
    EXPECT_EQ(core.current_exception(), exception::hard_fault);
    EXPECT_EQ(dap_read(hfsr) & emu::fault_status::debugevt, emu::fault_status::debugevt);
    EXPECT_EQ(stacked_pc(), at(1));

    // With DEMCR.MON_EN the DebugMonitor takes it.
    load({thumb::movs(1, 1), bkpt, thumb::movs(2, 2)});
    dap_write(demcr, demcr_bits::mon_en);
    run();
    EXPECT_EQ(core.current_exception(), exception::debug_monitor);
    EXPECT_EQ(stacked_pc(), at(1));
    EXPECT_EQ(dap_read(hfsr), 0U);
}

TEST_F(CoreDebug, TheFpbBreaksOnTheHalfwordsItsComparatorsName) {
    load({thumb::movs(1, 1), thumb::movs(2, 2), thumb::movs(3, 3), thumb::nop});
    EXPECT_EQ(dap_read(fp_ctrl), 6U << 4 | 2U << 8) << "six code and two literal comparators";
    EXPECT_EQ(dap_read(fp_remap) & (1U << 29), 1U << 29);
    struct fpb_case {
        const char* name;
        std::uint32_t ctrl;
        std::uint32_t comp;
        std::optional<unsigned> stops_at;  // the halfword
    };
    const std::uint32_t word = at(0);  // word-aligned: halfwords 0 and 1
    const fpb_case cases[] = {
        {"the lower halfword", 3, 1U << 30 | word | 1, 0},
        {"the upper halfword", 3, 2U << 30 | word | 1, 1},
        {"both: the first reached", 3, 3U << 30 | word | 1, 0},
        {"a comparator disabled", 3, 1U << 30 | word, std::nullopt},
        {"the unit disabled", 2, 1U << 30 | word | 1, std::nullopt},
        {"FP_CTRL without KEY", 1, 1U << 30 | word | 1, std::nullopt},
        {"a remap only", 3, word | 1, std::nullopt},
    };
    for (const fpb_case& c : cases) {
        SCOPED_TRACE(c.name);
        load({thumb::movs(1, 1), thumb::movs(2, 2), thumb::movs(3, 3), thumb::nop});
        halt();
        dap_write(fp_comp0 + 4, c.comp);
        dap_write(fp_ctrl, c.ctrl);
        resume();
        run();
        if (c.stops_at) {
            EXPECT_EQ(pc(), at(*c.stops_at));
            EXPECT_EQ(dap_read(dfsr) & dfsr_bits::bkpt, dfsr_bits::bkpt);
        } else {
            EXPECT_EQ(dap_read(dhcsr) & dhcsr_bits::s_halt, 0U);
            EXPECT_EQ(core.reg(UC_ARM_REG_R3), 3U);
        }
        EXPECT_EQ(dap_read(fp_comp0 + 4), c.comp);
    }
    // A literal comparator has no REPLACE; with halting debug off a breakpoint is a HardFault.
    dap_write(fp_comp0 + 4 * 6, 3U << 30 | word | 1);
    EXPECT_EQ(dap_read(fp_comp0 + 4 * 6), word | 1);
    load({thumb::movs(1, 1), thumb::movs(2, 2)});
    dap_write(fp_ctrl, 3);
    dap_write(fp_comp0, 1U << 30 | word | 1);
    run();
    EXPECT_EQ(core.current_exception(), exception::hard_fault);
    EXPECT_EQ(stacked_pc(), at(0));
    EXPECT_EQ(dap_read(dfsr) & dfsr_bits::bkpt, dfsr_bits::bkpt);
}

TEST_F(CoreDebug, TheDwtsComparatorsWatchTheirMaskedRange) {
    std::vector<std::string> complaints;
    emu::dwt unit{[this] { return (core.scs().demcr & trcena) != 0; },
                  [this] { return core.core_cycles(); },
                  [&](const std::string& what) { complaints.push_back(what); }};
    unit.on_watch_change([this](int comparator, const emu::dwt::watch& w) {
        using kind = emu::machine::watch_kind;
        core.set_comparator_watchpoint(comparator, w.address, w.length,
                                       w.kind == emu::dwt::watch_kind::read    ? kind::read
                                       : w.kind == emu::dwt::watch_kind::write ? kind::write
                                                                               : kind::access);
    });
    core.on_comparator_match([&unit](int comparator) { unit.matched(comparator); });
    core.scs().demcr_written = [&unit] { unit.trace_enable_changed(); };
    struct watch_case {
        const char* name;
        std::uint32_t comp, mask, function;
        bool trace_enabled;
        bool stops;
    };
    const watch_case cases[] = {
        {"a write on the word", watched, 0, 6, true, true},
        {"a read does not see a write", watched, 0, 5, true, false},
        {"read or write", watched, 0, 7, true, true},
        {"the masked range around it", watched + 0x30, 8, 6, true, true},
        {"a range beside it", watched + 4, 2, 6, true, false},
        {"without TRCENA", watched, 0, 6, false, false},
        {"a data value match is not modelled", watched, 0, 6 | 1U << 8, true, false},
    };
    for (const watch_case& c : cases) {
        SCOPED_TRACE(c.name);
        load({thumb::movs(1, 5), str_r1_r0, thumb::movs(2, 7)});
        halt();
        dap_write(demcr, trcena);
        unit.write(dwt_comp0, c.comp, 4);
        unit.write(dwt_mask0, c.mask, 4);
        unit.write(dwt_function0, c.function, 4);
        if (!c.trace_enabled) {
            dap_write(demcr, 0);
        }
        resume();
        run();
        dap_write(demcr, trcena);
        const std::uint32_t function = unit.read(dwt_function0, 4);
        if (c.stops) {
            EXPECT_EQ(pc(), at(2)) << "after the store";
            EXPECT_EQ(dap_read(dfsr) & dfsr_bits::dwttrap, dfsr_bits::dwttrap);
            EXPECT_NE(function & (1U << 24), 0U) << "MATCHED";
            EXPECT_EQ(unit.read(dwt_function0, 4) & (1U << 24), 0U) << "cleared by the read";
        } else {
            EXPECT_EQ(core.reg(UC_ARM_REG_R2), 7U);
            EXPECT_EQ(function & (1U << 24), 0U);
        }
        unit.write(dwt_function0, 0, 4);
    }
    EXPECT_TRUE(complaints.empty());
}

TEST_F(CoreDebug, ALockedUpCoreStaysLockedHaltedOrSteppedUntilAReset) {
    load({thumb::movs(1, 1)});
    halt();
    core.lock_up();
    step();
    run();
    const std::uint32_t status = dap_read(dhcsr);
    EXPECT_EQ(status & (dhcsr_bits::s_lockup | dhcsr_bits::s_halt),
              dhcsr_bits::s_lockup | dhcsr_bits::s_halt);
    resume();
    run();
    EXPECT_EQ(core.state(), emu::core_state::locked_up);
    EXPECT_EQ(core.reg(UC_ARM_REG_R1), 0U);
    dap_write(aircr, 0x05FA'0000U | 1U << 2);
    run();
    EXPECT_EQ(core.state(), emu::core_state::running);
    EXPECT_EQ(core.reg(UC_ARM_REG_R1), 1U);
}

TEST_F(CoreDebug, CMaskintsHoldsOffInterruptsWhileTheCoreSteps) {
    load({thumb::movs(1, 1), thumb::movs(2, 2)});
    halt();
    core.exceptions().set_pending(exception::pendsv);
    dap_write(dhcsr, key | dhcsr_bits::c_debugen | dhcsr_bits::c_halt | dhcsr_bits::c_maskints);
    dap_write(dhcsr, key | dhcsr_bits::c_debugen | dhcsr_bits::c_step | dhcsr_bits::c_maskints);
    run();
    EXPECT_EQ(pc(), code_start + 2) << "the LDR ran, PendSV waits";
    step();
    run();
    EXPECT_EQ(pc(), handler(exception::pendsv));
}

}  // namespace
