// Coverage of a hand-assembled program whose lines, calls and branch outcomes are known: each
// entry into a line counted (not each instruction of it, nor a return into the line it left
// for an exception), each call, each conditional branch and each conditional instruction of an
// IT block taken and not taken, in the LCOV trace file's records; the same with a debugger
// stepping through it or stopping at a breakpoint on the way.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "core_program.hpp"
#include "coverage/coverage_recorder.hpp"
#include "coverage/lcov_trace.hpp"

namespace {

using namespace emu_test;
using emu::coverage::source_map;

constexpr std::uint32_t main_start = emu::memory_map::flash_base + 0x1000;  // code_start
constexpr std::uint32_t sub_start = main_start + 0x40;
constexpr std::uint32_t svc_handler = main_start + 0x60;

// BL T1 (A7.7.18) from `from` to `to`, a short way forward: S, I1 and I2 0, so J1 and J2 1.
std::vector<std::uint16_t> bl(std::uint32_t from, std::uint32_t to) {
    const std::uint32_t half_offset = (to - (from + 4)) / 2;
    return {static_cast<std::uint16_t>(0xF000U | (half_offset >> 11)),
            static_cast<std::uint16_t>(0xF800U | (half_offset & 0x7FFU))};
}

// The program, by offset from code_start, with the line each instruction is compiled from:
//   main (line 10):
//   00 movs r0, #1      10
//   02 cmp r0, #1       10
//   04 ite eq           11
//   06 moveq r1, #5     11   its condition passes
//   08 movne r1, #6     12   its condition fails: line 12 never runs
//   0a bl sub           13
//   0e bl sub           13   the line entered again on the return from sub
//   12 cbz r0, 18       14   not taken
//   14 cbnz r0, 18      14   taken
//   16 nop              15   never runs
//   18 svc #0           16   the handler runs in its own context
//   1a movs r3, #0      16   after the return: the same line, not entered again
//   1c b .              17
//   sub (line 20), called twice:
//   40 movs r2, #3      20
//   42 subs r2, #1      21
//   44 bne 42           21   taken twice, then not, each call; the line entered once a call
//   46 bx lr            22
//   svc_handler (line 30):
//   60 movs r3, #7      30
//   62 bx lr            30
class Coverage : public core_program {
  protected:
    Coverage() {
        const auto line = [this](std::uint32_t n) { return map.location(file, n); };
        const struct {
            std::uint32_t from, to, line;
        } rows[] = {{0x00, 0x04, 10}, {0x04, 0x08, 11}, {0x08, 0x0A, 12}, {0x0A, 0x12, 13},
                    {0x12, 0x16, 14}, {0x16, 0x18, 15}, {0x18, 0x1C, 16}, {0x1C, 0x1E, 17},
                    {0x40, 0x42, 20}, {0x42, 0x46, 21}, {0x46, 0x48, 22}, {0x60, 0x64, 30}};
        for (const auto& row : rows) {
            map.add_code(code_start + row.from, code_start + row.to, line(row.line));
        }
        map.add_function({"main", line(10), code_start, {{code_start, code_start + 0x1E}}});
        map.add_function({"sub", line(20), sub_start, {{sub_start, sub_start + 8}}});
        map.add_function({"svc_handler", line(30), svc_handler, {{svc_handler, svc_handler + 4}}});

        std::vector<std::uint16_t> main_code{thumb::movs(0, 1), 0x2801, 0xBF0C, 0x2105, 0x2106};
        for (const std::uint32_t from : {code_start + 0x0A, code_start + 0x0E}) {
            const std::vector<std::uint16_t> call = bl(from, sub_start);
            main_code.insert(main_code.end(), call.begin(), call.end());
        }
        // CBZ r0 and CBNZ r0 to +0x18: i 0, imm5 the halfwords from the PC + 4.
        main_code.insert(main_code.end(), {0xB118, 0xB900, thumb::nop, 0xDF00, thumb::movs(3, 0),
                                           thumb::branch_self});
        code(main_code);
        code({thumb::movs(2, 3), 0x3A01, 0xD1FD, thumb::bx(14)}, sub_start);
        code({thumb::movs(3, 7), thumb::bx(14)}, svc_handler);
        vector(emu::exception::svcall, svc_handler);
        map.decode([this](std::uint32_t address) -> std::optional<std::uint16_t> {
            std::uint16_t h = 0;
            core.read_memory(address, &h, sizeof h);
            return h;
        });
    }

    std::string lcov(const emu::coverage::coverage_recorder& recorder) const {
        std::ostringstream out;
        emu::coverage::write_lcov(out, map, recorder.counts(), "model",
                                  [](const std::string&) { return true; });
        return out.str();
    }
    bool at_end() const { return (core.reg(UC_ARM_REG_PC) & ~1U) == code_start + 0x1C; }

    const std::string file = "/src/program.c";
    source_map map;
};

const char* const expected_lcov =
    "TN:model\n"
    "SF:/src/program.c\n"
    "FN:10,main\n"
    "FN:20,sub\n"
    "FN:30,svc_handler\n"
    "FNDA:1,main\n"
    "FNDA:2,sub\n"
    "FNDA:1,svc_handler\n"
    "FNF:3\n"
    "FNH:3\n"
    "BRDA:11,0,0,1\n"  // moveq: its condition passed once
    "BRDA:11,0,1,0\n"
    "BRDA:12,0,0,0\n"  // movne: failed once
    "BRDA:12,0,1,1\n"
    "BRDA:14,0,0,0\n"  // cbz r0 with r0 1: not taken
    "BRDA:14,0,1,1\n"
    "BRDA:14,1,0,1\n"  // cbnz r0: taken
    "BRDA:14,1,1,0\n"
    "BRDA:21,0,0,4\n"  // bne: twice taken, once not, in each of two calls
    "BRDA:21,0,1,2\n"
    "BRF:10\n"
    "BRH:6\n"
    "DA:10,1\n"
    "DA:11,1\n"
    "DA:12,0\n"
    "DA:13,2\n"
    "DA:14,1\n"
    "DA:15,0\n"
    "DA:16,1\n"
    "DA:17,1\n"
    "DA:20,2\n"
    "DA:21,2\n"
    "DA:22,2\n"
    "DA:30,1\n"
    "LF:12\n"
    "LH:10\n"
    "end_of_record\n";

TEST_F(Coverage, CountsEachLineEntryCallAndBranchOutcomeOfARun) {
    emu::coverage::coverage_recorder recorder{map};
    recorder.attach(core);
    start();
    run();
    ASSERT_TRUE(at_end());
    EXPECT_EQ(lcov(recorder), expected_lcov);
}

TEST_F(Coverage, ADebuggersStepsAndBreakpointsChangeNoCount) {
    {
        SCOPED_TRACE("stepped instruction by instruction");
        emu::coverage::coverage_recorder recorder{map};
        recorder.attach(core);
        start();
        for (int steps = 0; steps < 100 && !at_end(); ++steps) {
            core.step(core.now() + emu::microseconds(20));
        }
        ASSERT_TRUE(at_end());
        core.step(core.now() + emu::microseconds(20));  // the B . once more
        EXPECT_EQ(lcov(recorder), expected_lcov);
    }
    {
        SCOPED_TRACE("stopped at a breakpoint on the BNE, then on the BL's target");
        emu::coverage::coverage_recorder recorder{map};
        recorder.attach(core);
        start();
        for (const std::uint32_t address : {sub_start + 4, sub_start}) {
            core.insert_breakpoint(address);
        }
        int stops = 0;
        for (; stops < 20; ++stops) {
            run();
            if (!core.debug_stopped()) {
                break;
            }
            // As gdb goes on from a breakpoint: out of the way for one step.
            const std::uint32_t at = core.debug_stopped()->address;
            core.remove_breakpoint(at);
            core.step(core.now() + emu::microseconds(20));
            core.insert_breakpoint(at);
            core.debug().resume();
        }
        EXPECT_EQ(stops, 8);  // the BNE three times a call, sub's entry once a call
        ASSERT_TRUE(at_end());
        EXPECT_EQ(lcov(recorder), expected_lcov);
    }
}

TEST_F(Coverage, WithoutARecorderNoHookRuns) {
    // A recorder detached before the run counts nothing of it.
    emu::coverage::coverage_recorder recorder{map};
    recorder.attach(core);
    recorder.detach();
    start();
    run();
    ASSERT_TRUE(at_end());
    for (const std::uint64_t n : recorder.counts().line_entries) {
        EXPECT_EQ(n, 0U);
    }
}

}  // namespace
