// The traps the core takes where the CPU model alone would not. With CCR.DIV_0_TRP set, an SDIV
// or UDIV by zero is a UsageFault (DIVBYZERO) at the divide, which writes nothing; clear, it
// gives 0 (A7.7.127, A7.7.195, B3.2.8). Without CP10 and CP11 granted in CPACR, a
// floating-point instruction is a UsageFault (NOCP) at that instruction (B3.2.20, B1.5.14). In
// an IT block either happens only if the instruction's condition passes (A7.3).
#include <gtest/gtest.h>

#include <vector>

#include "core_program.hpp"

namespace {

using namespace emu_test;
namespace exception = emu::exception;
namespace fault_status = emu::fault_status;

constexpr std::uint32_t div_0_trp = 1U << 4;
constexpr std::uint32_t cp10_cp11_full = 0xFU << 20;
constexpr std::uint32_t cp10_cp11_privileged = 0x5U << 20;

// The encodings (A7.7): registers as named.
constexpr std::uint16_t cmp_r1_7 = 0x2907;       // CMP r1, #7
constexpr std::uint16_t subs_r2_1 = 0x3A01;      // SUBS r2, #1: r2 = -1 from 0
constexpr std::uint16_t lsls_r1_r1_31 = 0x07C9;  // LSLS r1, r1, #31
constexpr std::uint16_t itt_eq = 0xBF04;         // ITT EQ
constexpr std::uint16_t ite_eq = 0xBF0C;         // ITE EQ
constexpr std::uint16_t it_al = 0xBFE8;          // IT AL
const std::vector<std::uint16_t> sdiv_r0_r1_r2{0xFB91, 0xF0F2};
const std::vector<std::uint16_t> udiv_r0_r1_r2{0xFBB1, 0xF0F2};
const std::vector<std::uint16_t> vmov_s0_r0{0xEE00, 0x0A10};
const std::vector<std::uint16_t> vadd_s1_s0_s0{0xEE70, 0x0A00};
const std::vector<std::uint16_t> vmov_r4_s1{0xEE10, 0x4A90};  // VMOV r4, s1
constexpr std::uint16_t yield = 0xBF10;
const std::vector<std::uint16_t> wfe_w{0xF3AF, 0x8002};

// A program: halfwords from the reset vector on, ending in B . so that a run without a fault
// stays in thread mode there.
std::vector<std::uint16_t> program(std::initializer_list<std::vector<std::uint16_t>> parts) {
    std::vector<std::uint16_t> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    all.push_back(thumb::branch_self);
    return all;
}

class InstructionTrap : public core_program {
  protected:
    void load(const std::vector<std::uint16_t>& halfwords) {
        code(halfwords);
        end_of_program = code_start + 2 * static_cast<std::uint32_t>(halfwords.size()) - 2;
    }
    // Where the fault was taken: the handler, the stacked PC as an offset into the program.
    std::uint32_t offset_of_stacked_pc() const { return stacked_pc() - code_start; }

    std::uint32_t end_of_program = 0;
};

TEST_F(InstructionTrap, ADivisionByZeroTrapsAtTheDivideWhileDiv0TrpIsSet) {
    struct divide_case {
        const char* name;
        std::vector<std::uint16_t> code;
        bool trap_enabled;
        std::uint32_t divide_at;  // the divide's offset, when it traps
        bool traps;
        std::uint32_t r0;  // with no trap: what the divide left in r0
    };
    const std::uint16_t r1_7 = thumb::movs(1, 7);
    const std::uint16_t r2_0 = thumb::movs(2, 0);
    const std::uint16_t r2_2 = thumb::movs(2, 2);
    const std::uint16_t r0_9 = thumb::movs(0, 9);
    const divide_case cases[] = {
        {"SDIV by zero", program({{r1_7, r2_0, r0_9}, sdiv_r0_r1_r2}), true, 6, true, 0},
        {"UDIV by zero", program({{r1_7, r2_0, r0_9}, udiv_r0_r1_r2}), true, 6, true, 0},
        {"SDIV by zero, the trap off", program({{r1_7, r2_0, r0_9}, sdiv_r0_r1_r2}), false, 0,
         false, 0},
        {"UDIV by two", program({{r1_7, r2_2, r0_9}, udiv_r0_r1_r2}), true, 0, false, 3},
        {"SDIV of the most negative by -1 wraps",
         program({{thumb::movs(1, 1), lsls_r1_r1_31, r2_0, subs_r2_1}, sdiv_r0_r1_r2}), true, 0,
         false, 0x8000'0000},
        {"in an IT block (AL), the most negative by -1",
         program({{thumb::movs(1, 1), lsls_r1_r1_31, r2_0, subs_r2_1, it_al}, sdiv_r0_r1_r2}), true,
         0, false, 0x8000'0000},
        // In an IT block the core carries the divide out itself.
        {"in an IT block, its condition passing",
         program({{r1_7, r2_0, r0_9, cmp_r1_7, itt_eq}, sdiv_r0_r1_r2, {thumb::movs(4, 5)}}), true,
         10, true, 0},
        {"in an IT block, its condition failing",
         program({{r1_7, r2_0, r0_9, thumb::movs(3, 6), 0x2B07 /* CMP r3, #7 */, itt_eq},
                  sdiv_r0_r1_r2,
                  {thumb::movs(4, 5)}}),
         true, 0, false, 9},
        {"in an IT block, dividing, then the else",
         program({{r1_7, r2_2, r0_9, cmp_r1_7, ite_eq}, udiv_r0_r1_r2, {thumb::movs(0, 5)}}), true,
         0, false, 3},
    };
    for (const divide_case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.code);
        start();
        if (c.trap_enabled) {
            core.scs().write(ccr, core.scs().read(ccr, 4) | div_0_trp, 4);
        }
        run();
        if (c.traps) {
            EXPECT_EQ(core.current_exception(), exception::usage_fault);
            EXPECT_EQ(cfsr(), fault_status::divbyzero);
            EXPECT_EQ(offset_of_stacked_pc(), c.divide_at);
            EXPECT_EQ(stacked(0), 9U);               // r0 as before the divide
            EXPECT_EQ(core.reg(UC_ARM_REG_R4), 0U);  // nothing after it ran
        } else {
            EXPECT_EQ(core.current_exception(), 0);
            EXPECT_EQ(core.reg(UC_ARM_REG_PC), end_of_program);
            EXPECT_EQ(core.reg(UC_ARM_REG_R0), c.r0);
            EXPECT_EQ(cfsr(), 0U);
        }
    }
}

TEST_F(InstructionTrap, TheStackedStateOfATrapInAnITBlockResumesTheBlock) {
    // ITT EQ: the divide is the first of two; the state for it is firstcond 0000, mask 0100.
    load(program({{thumb::movs(1, 7), thumb::movs(2, 0), cmp_r1_7, itt_eq},
                  sdiv_r0_r1_r2,
                  {thumb::movs(4, 5)}}));
    start();
    core.scs().write(ccr, div_0_trp, 4);
    run();
    ASSERT_EQ(core.current_exception(), exception::usage_fault);
    const std::uint32_t xpsr = stacked(7);
    EXPECT_EQ((xpsr >> 10 & 0x3FU) << 2 | (xpsr >> 25 & 0x3U), 0x04U);
}

TEST_F(InstructionTrap, AFloatingPointInstructionNeedsCp10AndCp11) {
    struct access_case {
        const char* name;
        std::uint32_t cpacr;
        bool traps;
    };
    const access_case cases[] = {
        {"none, as at reset", 0, true},
        {"full", cp10_cp11_full, false},
        {"privileged, the core being privileged", cp10_cp11_privileged, false},
        {"CP10 alone", 0x3U << 20, true},
        {"the reserved value", 0xAU << 20, true},
    };
    load(program({{thumb::movs(0, 3)}, vmov_s0_r0, vadd_s1_s0_s0, vmov_r4_s1}));
    for (const access_case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        core.scs().write(cpacr, c.cpacr, 4);
        run();
        if (c.traps) {
            EXPECT_EQ(core.current_exception(), exception::usage_fault);
            EXPECT_EQ(cfsr(), fault_status::nocp);
            EXPECT_EQ(offset_of_stacked_pc(), 2U);  // the first VMOV
        } else {
            EXPECT_EQ(core.current_exception(), 0);
            EXPECT_EQ(core.reg(UC_ARM_REG_R4), 6U);  // 3 + 3 as single-precision bits
        }
    }
}

TEST_F(InstructionTrap, CodeThatGrantsTheFpuItselfRunsItAndOneThatTakesItAwayTraps) {
    // As the image's reset handler: CPACR written, DSB, ISB, then floating point.
    constexpr std::uint32_t cpacr_address = 0xE000'ED88;
    const std::vector<std::uint16_t> dsb{0xF3BF, 0x8F4F};
    const std::vector<std::uint16_t> isb{0xF3BF, 0x8F6F};
    const std::uint16_t str_r1_r2 = 0x6011;  // STR r1, [r2]
    struct grant_case {
        const char* name;
        std::uint32_t written;
        bool traps;
    };
    const grant_case cases[] = {
        {"granted", cp10_cp11_full, false},
        {"taken away", 0, true},
    };
    for (const grant_case& c : cases) {
        SCOPED_TRACE(c.name);
        // LDR r2, =CPACR; LDR r1, =value; their literals after the program's B . (at 24).
        load({thumb::ldr_literal(2, 6), thumb::ldr_literal(1, 7), str_r1_r2, dsb[0], dsb[1], isb[0],
              isb[1], thumb::movs(0, 3), vmov_s0_r0[0], vmov_s0_r0[1], vadd_s1_s0_s0[0],
              vadd_s1_s0_s0[1], thumb::branch_self, thumb::nop, thumb::low(cpacr_address),
              thumb::high(cpacr_address), thumb::low(c.written), thumb::high(c.written)});
        start();
        core.scs().write(cpacr, c.written == 0 ? cp10_cp11_full : 0, 4);
        run();
        EXPECT_EQ(core.current_exception(), c.traps ? exception::usage_fault : 0);
        EXPECT_EQ(core.scs().scb.cpacr, c.written);
        if (c.traps) {
            EXPECT_EQ(offset_of_stacked_pc(), 16U);  // the VMOV
        }
    }
}

TEST_F(InstructionTrap, YieldAndWfeAreHintsThatRunOn) {
    load(program({{thumb::movs(0, 1), yield}, wfe_w, {thumb::movs(0, 2)}}));
    start();
    run();
    EXPECT_EQ(core.current_exception(), 0);
    EXPECT_EQ(core.reg(UC_ARM_REG_R0), 2U);
    EXPECT_EQ(cfsr(), 0U);
}

TEST_F(InstructionTrap, WfiInEitherEncodingSleepsWithNothingToWakeIt) {
    const std::vector<std::uint16_t> encodings[] = {{0xBF30}, {0xF3AF, 0x8003}};  // WFI, WFI.W
    for (const std::vector<std::uint16_t>& wfi : encodings) {
        SCOPED_TRACE(wfi.size() == 1 ? "WFI" : "WFI.W");
        load(program({{thumb::movs(0, 1)}, wfi, {thumb::movs(0, 2)}}));
        start();
        run();
        EXPECT_EQ(core.state(), emu::core_state::sleeping);
        EXPECT_EQ(core.reg(UC_ARM_REG_R0), 1U);
    }
}

}  // namespace
