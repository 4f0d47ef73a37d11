// A fetch that fails (ARMv7-M B1.5.14, B3.1, B3.2.15, B3.2.16): from an execute-never region of
// the default memory map it is a MemManage fault (IACCVIOL) even with the MPU off, from where
// nothing answers a bus fault (IBUSERR); either stacks the address it tried to run and writes no
// fault address. Where the fault cannot be taken, in HardFault or at the reset vector, the core
// locks up (B1.5.15) and runs nothing more until a reset.
#include <gtest/gtest.h>

#include "core_program.hpp"

namespace {

using namespace emu_test;
namespace exception = emu::exception;
namespace fault_status = emu::fault_status;

constexpr std::uint32_t lockup_pc = 0xFFFF'FFFE;

class FetchFault : public core_program {
  protected:
    // The reset handler branches to target.
    void branch_to(std::uint32_t target) {
        code({thumb::ldr_literal(0, 0), thumb::bx(0), thumb::low(target | 1U),
              thumb::high(target | 1U)});
    }
};

TEST_F(FetchFault, IsMemManageWhereExecutionIsForbiddenAndABusFaultWhereNothingAnswers) {
    struct fetch_case {
        const char* name;
        std::uint32_t target;
        bool faults_enabled;
        int handler;
        std::uint32_t status;
        bool sram_execute_never = false;  // an MPU region over SRAM's first 4 KB, XN
    };
    const fetch_case cases[] = {
        {"peripheral region", 0x4002'0000, true, exception::mem_manage, fault_status::iaccviol},
        {"device region", 0xA000'0000, true, exception::mem_manage, fault_status::iaccviol},
        {"system region", 0xE000'0100, true, exception::mem_manage, fault_status::iaccviol},
        {"reserved, nothing there", 0x3000'0000, true, exception::bus_fault, fault_status::ibuserr},
        {"just past SRAM", 0x2003'0000, true, exception::bus_fault, fault_status::ibuserr},
        {"CCM, on the data bus only", 0x1000'0100, true, exception::bus_fault,
         fault_status::ibuserr},
        {"external memory, none fitted", 0x6000'0000, true, exception::bus_fault,
         fault_status::ibuserr},
        {"execute-never, MemManage disabled", 0x4002'0000, false, exception::hard_fault,
         fault_status::iaccviol},
        {"nothing there, BusFault disabled", 0x3000'0000, false, exception::hard_fault,
         fault_status::ibuserr},
        {"SRAM, the MPU forbidding it", 0x2000'0100, true, exception::mem_manage,
         fault_status::iaccviol, true},
    };
    for (const fetch_case& c : cases) {
        SCOPED_TRACE(c.name);
        branch_to(c.target);
        start(c.faults_enabled);
        if (c.sram_execute_never) {
            constexpr std::uint32_t rbar = 0xD9C;
            constexpr std::uint32_t rasr = 0xDA0;
            constexpr std::uint32_t ctrl = 0xD94;
            core.scs().write(rbar, sram | 1U << 4 /* VALID, region 0 */, 4);
            core.scs().write(rasr, 1U << 28 /* XN */ | 3U << 24 /* AP full */ | 11U << 1 | 1U, 4);
            core.scs().write(ctrl, 1U << 2 /* PRIVDEFENA */ | 1U, 4);
        }
        run();

        EXPECT_EQ(core.state(), emu::core_state::running);
        EXPECT_EQ(core.current_exception(), c.handler);
        EXPECT_EQ(core.reg(UC_ARM_REG_PC), handler(c.handler));
        EXPECT_EQ(stacked_pc(), c.target);
        EXPECT_EQ(cfsr(), c.status);  // no BFARVALID, no MMARVALID
        EXPECT_EQ((core.scs().scb.hfsr & fault_status::forced) != 0, !c.faults_enabled);
    }
}

TEST_F(FetchFault, InTheHardFaultHandlerLocksTheCoreUpUntilAReset) {
    vector(exception::hard_fault, 0x3000'0000);
    code({thumb::udf});
    start(false);
    run();
    ASSERT_EQ(core.state(), emu::core_state::locked_up);
    EXPECT_EQ(core.reg(UC_ARM_REG_PC), lockup_pc);
    const std::uint64_t executed = core.instructions();
    run(emu::milliseconds(1));
    EXPECT_EQ(core.instructions(), executed);

    core.request_reset(emu::reset_cause::watchdog);
    run();
    EXPECT_EQ(core.state(), emu::core_state::locked_up);  // the same program locks up again
    EXPECT_GT(core.instructions(), executed);
}

// Reset runs at priority -3 until its first instruction (B1.5.15: a vector read error or a fault
// on the first fetch cannot be taken).
TEST_F(FetchFault, AtTheResetVectorLocksTheCoreUp) {
    struct reset_case {
        const char* name;
        std::uint32_t vector;
        bool thumb_bit;
        std::uint32_t status;
    };
    const reset_case cases[] = {
        {"nothing there", 0x3000'0000, true, fault_status::ibuserr},
        {"execute-never", 0x4002'0000, true, fault_status::iaccviol},
        {"without the Thumb bit", code_start, false, fault_status::invstate},
    };
    code({thumb::nop, thumb::branch_self});
    for (const reset_case& c : cases) {
        SCOPED_TRACE(c.name);
        vector(exception::reset, c.vector, c.thumb_bit);
        start(false);
        const std::uint64_t executed = core.instructions();
        run();
        EXPECT_EQ(core.state(), emu::core_state::locked_up);
        EXPECT_EQ(core.current_exception(), 0);
        EXPECT_EQ(core.instructions(), executed);
        EXPECT_EQ(cfsr() & c.status, c.status);
    }
}

// A lockup put in from outside (an event, as a fault injection does) stops the CPU model at
// once, whether it comes between two blocks or during a register access in one.
TEST_F(FetchFault, ALockupFromAnEventStopsTheCoreAtOnce) {
    constexpr std::uint32_t syst_csr = 0xE000'E010;
    struct lockup_case {
        const char* name;
        std::initializer_list<std::uint16_t> loop;
    };
    const lockup_case cases[] = {
        {"between blocks", {thumb::nop, thumb::branch_self}},
        {"during a register access",
         {thumb::ldr_literal(0, 1), thumb::ldr(1, 0), 0xE7FD /* B to the LDR */, thumb::nop,
          thumb::low(syst_csr), thumb::high(syst_csr)}},
    };
    for (const lockup_case& c : cases) {
        SCOPED_TRACE(c.name);
        code(c.loop);
        start();
        const emu::instant at = core.now() + emu::microseconds(7) + 13;
        core.events().schedule(at, [this](emu::instant) { core.lock_up(); });
        run();
        ASSERT_EQ(core.state(), emu::core_state::locked_up);
        EXPECT_EQ(core.reg(UC_ARM_REG_PC), lockup_pc);
        const std::uint64_t executed = core.instructions();
        run(emu::milliseconds(1));
        EXPECT_EQ(core.instructions(), executed);
    }
}

}  // namespace
