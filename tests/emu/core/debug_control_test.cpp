// A debugger's hold on the core, as halting debug gives it on the chip (ARMv7-M C1.5): a
// breakpoint stops the core before its instruction runs, a watchpoint after the instruction whose
// access touched its range, a step runs one instruction or enters the exception pending then;
// none of them costs the run's time or writes the image.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core_program.hpp"

namespace {

using namespace emu_test;
using watch_kind = emu::machine::watch_kind;
namespace exception = emu::exception;

constexpr std::uint16_t adds(unsigned rd, unsigned imm8) {  // ADDS Rd, #imm8 (ADD in IT)
    return static_cast<std::uint16_t>(0x3000U | rd << 8 | imm8);
}
constexpr std::uint16_t str(unsigned rt, unsigned rn) {  // STR Rt, [Rn] (T1)
    return static_cast<std::uint16_t>(0x6000U | rn << 3 | rt);
}
constexpr std::uint16_t cmp_r1_r1 = 0x4289;
constexpr std::uint16_t itt_eq = 0xBF04;
constexpr std::uint16_t it_eq = 0xBF08;
constexpr std::uint16_t push_r1_r2_r3 = 0xB40E;
constexpr std::uint16_t wfi = 0xBF30;
constexpr std::uint16_t b_over_one = 0xE000;  // B over the next halfword
constexpr std::uint16_t b_over_two = 0xE001;  // B over the next two halfwords

constexpr std::uint32_t watched = 0x2000'0100;  // in SRAM

class DebugControl : public core_program {
  protected:
    // The program from the reset vector: r0 holds `watched` (a literal after the code), then
    // the halfwords given, then B . .
    void load(std::vector<std::uint16_t> halfwords) {
        std::vector<std::uint16_t> all{thumb::ldr_literal(0, 0)};  // the literal at +4
        all.push_back(b_over_two);
        all.push_back(thumb::low(watched));
        all.push_back(thumb::high(watched));
        all.insert(all.end(), halfwords.begin(), halfwords.end());
        all.push_back(thumb::branch_self);
        code(all);
        start();
        started = core.now();
        started_instructions = core.instructions();
    }
    // The address of the k-th of the halfwords given to load.
    static constexpr std::uint32_t at(unsigned k) { return code_start + 8 + 2 * k; }
    std::uint32_t pc() const { return core.reg(UC_ARM_REG_PC); }
    std::uint32_t r(int n) const { return core.reg(UC_ARM_REG_R0 + n); }
    emu::instant end() const { return started + emu::microseconds(20); }
    void run_to_end() { core.run_until(end()); }
    std::uint64_t instructions() const { return core.instructions() - started_instructions; }

    emu::instant started = 0;
    std::uint64_t started_instructions = 0;
};

TEST_F(DebugControl, ABreakpointStopsBeforeItsInstructionWhereverItLies) {
    struct breakpoint_case {
        const char* name;
        std::vector<std::uint16_t> code;
        unsigned at;                     // the breakpoint's halfword
        std::array<std::uint32_t, 3> r;  // r1..r3 when it stops
    };
    const breakpoint_case cases[] = {
        {"inside a block", {thumb::movs(1, 1), thumb::movs(2, 2), thumb::movs(3, 3)}, 1, {1, 0, 0}},
        {"at a branch's target", {b_over_one, thumb::movs(1, 1), thumb::movs(2, 2)}, 2, {0, 0, 0}},
        {"in an IT block",
         {thumb::movs(1, 0), cmp_r1_r1, itt_eq, adds(2, 1), adds(3, 1)},
         4,
         {0, 1, 0}},
    };
    for (const breakpoint_case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.code);
        core.insert_breakpoint(at(c.at));
        run_to_end();
        ASSERT_TRUE(core.debug_stopped().has_value());
        EXPECT_FALSE(core.debug_stopped()->watchpoint);
        EXPECT_EQ(core.debug_stopped()->address, at(c.at));
        EXPECT_EQ(pc(), at(c.at));
        EXPECT_EQ((std::array{r(1), r(2), r(3)}), c.r);
        // The core is halted there; once the breakpoint is gone and the core resumed, the run
        // goes on from there.
        EXPECT_TRUE(core.debug().halted());
        core.remove_breakpoint(at(c.at));
        core.debug().resume();
        run_to_end();
        EXPECT_FALSE(core.debug_stopped().has_value());
        EXPECT_EQ(pc(), at(static_cast<unsigned>(c.code.size())));
    }
}

TEST_F(DebugControl, AStopAtABreakpointCostsTheRunNoTime) {
    const std::vector<std::uint16_t> code{thumb::movs(1, 1), thumb::movs(2, 2), thumb::movs(3, 3)};
    load(code);
    run_to_end();
    const std::uint64_t without_stop = instructions();

    load(code);
    core.insert_breakpoint(at(2));
    run_to_end();
    ASSERT_TRUE(core.debug_stopped().has_value());
    EXPECT_EQ(instructions(), 4U);  // the LDR, the B and two MOVS
    core.remove_breakpoint(at(2));
    core.debug().resume();
    run_to_end();
    EXPECT_EQ(instructions(), without_stop);
}

TEST_F(DebugControl, ABreakpointAtThePcStopsAtOnceAndLeavesTheImageAsItWas) {
    load({thumb::movs(1, 1)});
    core.insert_breakpoint(at(0));
    run_to_end();
    const std::uint64_t before = instructions();
    core.debug().resume();
    run_to_end();  // resumed with the breakpoint still there: no progress, as on the chip
    EXPECT_EQ(pc(), at(0));
    EXPECT_EQ(instructions(), before);
    EXPECT_EQ(read_word(at(0)) & 0xFFFFU, thumb::movs(1, 1));
}

TEST_F(DebugControl, AWatchpointStopsAfterTheInstructionWhoseAccessTouchedItsRange) {
    struct watch_case {
        const char* name;
        std::vector<std::uint16_t> code;
        std::uint32_t address, length;
        watch_kind kind;
        unsigned stops_before;   // the halfword the core stands at
        std::uint32_t reported;  // the first watched byte accessed
        std::uint32_t r2;        // 0: the instruction after the access did not run
    };
    const std::vector<std::uint16_t> store{thumb::movs(1, 5), str(1, 0), thumb::movs(2, 7)};
    const std::vector<std::uint16_t> load_word{thumb::ldr(1, 0), thumb::movs(2, 7)};
    const std::vector<std::uint16_t> push{thumb::movs(1, 1), thumb::movs(2, 2),
                                          thumb::movs(3, 3), 0x4685 /* MOV sp, r0 */,
                                          push_r1_r2_r3,     thumb::movs(2, 7)};
    const watch_case cases[] = {
        {"a store, watched for writes", store, watched, 4, watch_kind::write, 2, watched, 0},
        {"a store, watched for any access", store, watched, 4, watch_kind::access, 2, watched, 0},
        {"a load, watched for reads", load_word, watched, 4, watch_kind::read, 1, watched, 0},
        {"a word store over a watched halfword", store, watched + 2, 2, watch_kind::write, 2,
         watched + 2, 0},
        {"a push over one watched slot", push, watched - 8, 4, watch_kind::write, 5, watched - 8,
         0},
        {"a store in an IT block",
         {thumb::movs(1, 0), cmp_r1_r1, it_eq, str(1, 0), thumb::movs(2, 7)},
         watched,
         4,
         watch_kind::write,
         4,
         watched,
         0},
    };
    for (const watch_case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.code);
        core.insert_watchpoint(c.address, c.length, c.kind);
        run_to_end();
        ASSERT_TRUE(core.debug_stopped().has_value());
        EXPECT_TRUE(core.debug_stopped()->watchpoint);
        EXPECT_EQ(core.debug_stopped()->kind, c.kind);
        EXPECT_EQ(core.debug_stopped()->address, c.reported);
        EXPECT_EQ(pc(), at(c.stops_before));
        EXPECT_EQ(r(2) == 7, c.r2 != 0);
        core.remove_watchpoint(c.address, c.length, c.kind);
        run_to_end();
        EXPECT_FALSE(core.debug_stopped().has_value());
    }
    // The push stored all three registers before the stop.
    EXPECT_EQ(read_word(watched - 12), 1U);
    EXPECT_EQ(read_word(watched - 8), 2U);
    EXPECT_EQ(read_word(watched - 4), 3U);
}

TEST_F(DebugControl, AWatchpointIgnoresAccessesOfTheOtherKindAndOutsideItsRange) {
    struct miss_case {
        const char* name;
        std::uint32_t address, length;
        watch_kind kind;
    };
    const miss_case cases[] = {
        {"a store, watched for reads", watched, 4, watch_kind::read},
        {"the word before", watched - 4, 4, watch_kind::write},
        {"the word after", watched + 4, 4, watch_kind::access},
    };
    for (const miss_case& c : cases) {
        SCOPED_TRACE(c.name);
        load({thumb::movs(1, 5), str(1, 0)});
        core.insert_watchpoint(c.address, c.length, c.kind);
        run_to_end();
        EXPECT_FALSE(core.debug_stopped().has_value());
        EXPECT_EQ(read_word(watched), 5U);
        core.remove_watchpoint(c.address, c.length, c.kind);
    }
}

TEST_F(DebugControl, AStepRunsOneInstructionWhateverItIs) {
    // movs, a branch, then an IT block whose instructions each take a step of their own.
    load({thumb::movs(1, 0), b_over_one, thumb::nop, cmp_r1_r1, itt_eq, adds(2, 1), adds(3, 1),
          thumb::movs(1, 9)});
    core.run_until(started);  // to the reset vector only
    const std::uint32_t steps_to[] = {code_start + 2, at(0), at(1), at(3), at(4),
                                      at(5),          at(6), at(7), at(8)};
    std::uint64_t count = instructions();
    for (const std::uint32_t expected : steps_to) {
        core.step(end());
        EXPECT_EQ(pc(), expected);
        EXPECT_EQ(instructions(), ++count);
    }
    EXPECT_EQ(r(2), 1U);
    EXPECT_EQ(r(3), 1U);
    EXPECT_EQ(r(1), 9U);
    // Between the steps of the IT block its state stood in the xPSR; the run goes on as without.
    core.debug().resume();
    run_to_end();
    EXPECT_EQ(pc(), at(8));
}

TEST_F(DebugControl, AStepEntersAnExceptionPendingThenAndAWfiSleepsUntilOne) {
    load({thumb::movs(1, 1), wfi, thumb::movs(1, 2)});
    core.run_until(started);
    core.step(end());  // the LDR
    core.exceptions().set_pending(exception::pendsv);
    const std::uint64_t before = instructions();
    core.step(end());
    EXPECT_EQ(pc(), handler(exception::pendsv));
    EXPECT_EQ(instructions(), before);  // the entry runs no instruction
    EXPECT_EQ(stacked_pc(), code_start + 2);

    // From the start again: the WFI's step leaves the core asleep; the next waits for the
    // interrupt that wakes it and enters its handler at that instant.
    load({wfi, thumb::movs(1, 2)});
    core.run_until(started);
    core.step(end());
    core.step(end());
    core.step(end());
    EXPECT_EQ(pc(), at(1));
    EXPECT_EQ(core.state(), emu::core_state::sleeping);
    const emu::instant wake = core.now() + emu::microseconds(5);
    core.events().schedule(
        wake, [this](emu::instant) { core.exceptions().set_pending(exception::pendsv); });
    core.step(end());
    EXPECT_EQ(core.now(), wake);
    EXPECT_EQ(pc(), handler(exception::pendsv));
    EXPECT_EQ(r(1), 0U);
}

TEST_F(DebugControl, AStepOverAWatchedStoreStopsForTheWatchpoint) {
    load({thumb::movs(1, 5), str(1, 0), thumb::movs(2, 7)});
    core.insert_watchpoint(watched, 4, watch_kind::write);
    core.insert_breakpoint(at(1));
    run_to_end();
    core.remove_breakpoint(at(1));
    core.step(end());
    ASSERT_TRUE(core.debug_stopped().has_value());
    EXPECT_TRUE(core.debug_stopped()->watchpoint);
    EXPECT_EQ(pc(), at(2));
    EXPECT_EQ(read_word(watched), 5U);
}

TEST_F(DebugControl, AfterAStepIntoATrappedDivideTheDebuggerReadsTheFaultStatus) {
    const std::uint16_t sdiv_r0_r1_r2[] = {0xFB91, 0xF0F2};  // r2 is 0 from reset
    load({sdiv_r0_r1_r2[0], sdiv_r0_r1_r2[1]});
    core.scs().write(ccr, 1U << 4, 4);  // DIV_0_TRP
    core.run_until(started);
    core.step(end());  // the LDR
    core.step(end());  // the B
    core.step(end());  // the divide: trapped
    ASSERT_EQ(core.current_exception(), exception::usage_fault);
    constexpr std::uint32_t cfsr_address = 0xE000'ED28;
    std::array<std::uint8_t, 4> status{};
    ASSERT_EQ(core.bus().debug_read(cfsr_address, status), status.size());
    EXPECT_EQ(status[0] | status[1] << 8 | status[2] << 16 | status[3] << 24,
              emu::fault_status::divbyzero);
}

TEST_F(DebugControl, AResetNowLeavesTheCoreAtTheResetVector) {
    load({thumb::movs(1, 1)});
    run_to_end();
    core.reset_now(emu::reset_cause::software);
    EXPECT_EQ(pc(), code_start);
    EXPECT_EQ(r(1), 0U);
    EXPECT_EQ(core.reg(UC_ARM_REG_MSP), initial_sp);
}

TEST_F(DebugControl, TheDebuggerReachesMemoryAndRegistersThroughTheBus) {
    load({});
    emu::memory_map& bus = core.bus();
    const std::array<std::uint8_t, 6> bytes{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(bus.debug_write(watched + 1, bytes), bytes.size());
    std::array<std::uint8_t, 6> back{};
    EXPECT_EQ(bus.debug_read(watched + 1, back), back.size());
    EXPECT_EQ(back, bytes);
    // Flash reads as loaded and takes no write.
    std::array<std::uint8_t, 2> first{};
    EXPECT_EQ(bus.debug_read(code_start, first), 2U);
    EXPECT_EQ(first[0] | first[1] << 8, thumb::ldr_literal(0, 0));
    EXPECT_EQ(bus.debug_write(code_start, bytes), 0U);
    EXPECT_EQ(bus.debug_read(code_start, first), 2U);
    EXPECT_EQ(first[0] | first[1] << 8, thumb::ldr_literal(0, 0));
    // A register through its model: SysTick's reload value (SYST_RVR, 24 bits).
    constexpr std::uint32_t syst_rvr = 0xE000'E014;
    const std::array<std::uint8_t, 4> reload{0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(bus.debug_write(syst_rvr, reload), 4U);
    EXPECT_EQ(core.scs().read(0x14, 4), 0x0034'5678U);
    std::array<std::uint8_t, 4> read_back{};
    EXPECT_EQ(bus.debug_read(syst_rvr, read_back), 4U);
    EXPECT_EQ(read_back, (std::array<std::uint8_t, 4>{0x78, 0x56, 0x34, 0x00}));
    // Where nothing answers the access stops: a read running off the end of CCM ends there.
    std::array<std::uint8_t, 8> across{};
    EXPECT_EQ(bus.debug_read(ccm + (64U << 10) - 4, across), 4U);
    EXPECT_EQ(bus.debug_read(0x6000'0000, across), 0U);
}

}  // namespace
