// Exception entry and return on the running core (ARMv7-M B1.5.6 to B1.5.8, B1.5.4): the frame
// is 8-byte aligned with CCR.STKALIGN, an extended (floating-point) frame always, and xPSR bit 9
// says so; a return from any exception but NMI clears FAULTMASK; an SVC that may not preempt
// escalates to HardFault and does not stay pending.
#include <gtest/gtest.h>

#include <vector>

#include "core_program.hpp"

namespace {

using namespace emu_test;
namespace exception = emu::exception;

constexpr std::uint32_t icsr_address = 0xE000'ED04;
constexpr std::uint32_t nmipendset = 1U << 31;
constexpr std::uint32_t pendsvset = 1U << 28;
constexpr std::uint16_t cpsid_i = 0xB672;
constexpr std::uint16_t cpsid_f = 0xB671;
constexpr std::uint16_t bx_lr = 0x4770;
constexpr std::uint16_t svc_0 = 0xDF00;
constexpr std::uint16_t str_r1_r0 = 0x6001;  // STR r1, [r0]
constexpr std::uint16_t mov_sp_r0 = 0x4685;  // MOV sp, r0
constexpr std::uint32_t xpsr_realigned = 1U << 9;

using ExceptionEntry = core_program;

TEST_F(ExceptionEntry, AReturnClearsFaultmaskUnlessItIsFromNmi) {
    struct return_case {
        const char* name;
        int pended;
        std::uint32_t pend_bit;
        std::vector<std::uint16_t> handler;
        bool faultmask_after;
    };
    const return_case cases[] = {
        {"from PendSV, which set it", exception::pendsv, pendsvset, {cpsid_f, bx_lr}, false},
        {"from NMI, thread mode having set it",
         exception::nmi,
         nmipendset,
         {thumb::nop, bx_lr},
         true},
    };
    for (const return_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Thread mode: FAULTMASK set for NMI's case (NMI preempts it), then the pend by ICSR.
        code({c.pended == exception::nmi ? cpsid_f : thumb::nop, thumb::ldr_literal(0, 2),
              thumb::ldr_literal(1, 2), str_r1_r0, thumb::branch_self, thumb::nop,
              thumb::low(icsr_address), thumb::high(icsr_address), thumb::low(c.pend_bit),
              thumb::high(c.pend_bit)});
        code(c.handler, handler(c.pended));
        start();
        run();
        EXPECT_EQ(core.current_exception(), 0);  // back in thread mode
        EXPECT_EQ(core.reg(UC_ARM_REG_PC), code_start + 8);
        EXPECT_EQ(core.reg(UC_ARM_REG_FAULTMASK) & 1U, c.faultmask_after ? 1U : 0U);
    }
}

TEST_F(ExceptionEntry, AnExtendedFrameIsAlwaysAlignedABasicOneOnlyWithStkalign) {
    constexpr std::uint32_t sp = 0x2000'7FFC;  // a word, not a doubleword, boundary
    const std::vector<std::uint16_t> vmov_s0_r0{0xEE00, 0x0A10};
    struct frame_case {
        const char* name;
        bool stkalign;
        bool floating_point;
        bool realigned;  // a word below the frame's natural place
    };
    const frame_case cases[] = {
        {"basic, STKALIGN", true, false, true},
        {"basic, no STKALIGN", false, false, false},
        {"extended, no STKALIGN", false, true, true},
        {"extended, STKALIGN", true, true, true},
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.name);
        // MSP := sp; a floating-point instruction makes the context an FP one (CONTROL.FPCA).
        std::vector<std::uint16_t> program{thumb::ldr_literal(0, 2), mov_sp_r0};
        if (c.floating_point) {
            program.insert(program.end(), vmov_s0_r0.begin(), vmov_s0_r0.end());
        } else {
            program.insert(program.end(), {thumb::nop, thumb::nop});
        }
        program.insert(program.end(), {svc_0, thumb::branch_self, thumb::low(sp), thumb::high(sp)});
        code(program);
        start();
        core.scs().write(cpacr, 0xFU << 20, 4);
        core.scs().write(ccr, c.stkalign ? 1U << 9 : 0U, 4);
        run();
        ASSERT_EQ(core.current_exception(), exception::svcall);
        const std::uint32_t frame_size = c.floating_point ? 104 : 32;
        EXPECT_EQ(core.reg(UC_ARM_REG_MSP), sp - frame_size - (c.realigned ? 4 : 0));
        EXPECT_EQ((stacked(7) & xpsr_realigned) != 0, c.realigned);
        EXPECT_EQ(stacked_pc(), code_start + 10);  // after the SVC
    }
}

TEST_F(ExceptionEntry, AnSvcThatMayNotPreemptEscalatesAndIsNotLeftPending) {
    struct svc_case {
        const char* name;
        std::vector<std::uint16_t> thread;
        std::vector<std::uint16_t> svc_handler;
        int ends_in;
    };
    const svc_case cases[] = {
        {"taken", {svc_0, thumb::branch_self}, {thumb::branch_self}, exception::svcall},
        {"with PRIMASK set",
         {cpsid_i, svc_0, thumb::branch_self},
         {thumb::branch_self},
         exception::hard_fault},
        {"in the SVC handler",
         {svc_0, thumb::branch_self},
         {svc_0, thumb::branch_self},
         exception::hard_fault},
    };
    for (const svc_case& c : cases) {
        SCOPED_TRACE(c.name);
        code(c.thread);
        code(c.svc_handler, handler(exception::svcall));
        start();
        run();
        EXPECT_EQ(core.current_exception(), c.ends_in);
        EXPECT_FALSE(core.exceptions().is_pending(exception::svcall));
    }
}

}  // namespace
