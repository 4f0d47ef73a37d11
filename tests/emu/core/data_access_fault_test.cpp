// A data access where nothing answers (ARMv7-M B3.2.15): a precise bus fault, PRECISERR with
// BFAR holding the address; the access neither loads nor stores. The chip stacks the PC of the
// instruction that made it; the emulation stacks the start of its block, the CPU model reporting
// no finer (a known limit, which this pins down).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core_program.hpp"

namespace {

using namespace emu_test;
namespace exception = emu::exception;
namespace fault_status = emu::fault_status;

class DataAccessFault : public core_program {};

TEST_F(DataAccessFault, IsAPreciseBusFaultStackedAtItsBlocksStart) {
    struct access_case {
        const char* name;
        std::uint16_t access;  // at r1, after two instructions of the same block
        std::uint32_t address;
    };
    constexpr std::uint16_t ldr_r2_r1 = 0x680A;  // LDR r2, [r1]
    constexpr std::uint16_t str_r2_r1 = 0x600A;  // STR r2, [r1]
    const access_case cases[] = {
        {"a load, nothing there", ldr_r2_r1, 0x3000'0000},
        {"a store, nothing there", str_r2_r1, 0x3000'0000},
        {"a load past SRAM", ldr_r2_r1, 0x2003'0000},
    };
    for (const access_case& c : cases) {
        SCOPED_TRACE(c.name);
        // LDR r1, =address; MOVS r2, #0x55; MOVS r3, #1; the access; B .; the literal at 12.
        code({thumb::ldr_literal(1, 2), thumb::movs(2, 0x55), thumb::movs(3, 1), c.access,
              thumb::branch_self, thumb::nop, thumb::low(c.address), thumb::high(c.address)});
        start();
        run();
        EXPECT_EQ(core.current_exception(), exception::bus_fault);
        EXPECT_EQ(cfsr(), fault_status::preciserr | fault_status::bfarvalid);
        EXPECT_EQ(core.scs().scb.bfar, c.address);
        EXPECT_EQ(stacked_pc(), code_start);  // the block's start, not the access at + 6
        EXPECT_EQ(stacked(2), 0x55U);         // nothing loaded
    }
}

}  // namespace
