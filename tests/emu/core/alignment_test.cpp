// Unaligned accesses (A3.2.1, B3.2.8): while CCR.UNALIGN_TRP is set, a halfword or word access
// to an address not a multiple of its size is a UsageFault (UNALIGNED) at the instruction, which
// neither loads nor stores; clear, LDR, LDRH, STR and STRH go ahead. LDREX faults whatever the
// bit. Bytes are never unaligned.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core_program.hpp"

namespace {

using namespace emu_test;
namespace exception = emu::exception;
namespace fault_status = emu::fault_status;

constexpr std::uint32_t unalign_trp = 1U << 3;
constexpr std::uint32_t data = 0x2000'0100;
constexpr std::uint32_t pattern[] = {0x4433'2211, 0x8877'6655};
constexpr std::uint32_t vtor_address = 0xE000'ED08;

class Alignment : public core_program {
  protected:
    // LDR r1, =address; MOVS r2, #0x55; the access; B .; the literal at 16.
    void load(std::uint32_t address, std::initializer_list<std::uint16_t> access) {
        std::vector<std::uint16_t> halfwords{thumb::ldr_literal(1, 3), thumb::movs(2, 0x55)};
        halfwords.insert(halfwords.end(), access.begin(), access.end());
        halfwords.push_back(thumb::branch_self);
        halfwords.resize(8, thumb::nop);
        halfwords.push_back(thumb::low(address));
        halfwords.push_back(thumb::high(address));
        code(halfwords);
        std::memcpy(core.bus().ram(data, sizeof pattern), pattern, sizeof pattern);
    }
};

TEST_F(Alignment, UnalignTrpFaultsEveryUnalignedHalfwordOrWordAccessBeforeItHappens) {
    struct access_case {
        const char* name;
        std::initializer_list<std::uint16_t> access;
        std::uint32_t address;
        bool trap_enabled;
        bool faults;
        std::uint32_t r2;  // without a fault: what it loaded, or the 0x55 it stored
    };
    const std::uint16_t ldr = 0x680A;                                  // LDR r2, [r1]
    const std::uint16_t ldrh = 0x880A;                                 // LDRH r2, [r1]
    const std::uint16_t ldrb = 0x780A;                                 // LDRB r2, [r1]
    const std::uint16_t str = 0x600A;                                  // STR r2, [r1]
    const std::uint16_t strh = 0x800A;                                 // STRH r2, [r1]
    const std::initializer_list<std::uint16_t> ldm{0xE891, 0x000C};    // LDM r1, {r2, r3}
    const std::initializer_list<std::uint16_t> ldrex{0xE851, 0x2F00};  // LDREX r2, [r1]
    const access_case cases[] = {
        {"LDR, odd", {ldr}, data + 1, true, true, 0},
        {"LDR, halfword-aligned", {ldr}, data + 2, true, true, 0},
        {"LDRH, odd", {ldrh}, data + 1, true, true, 0},
        {"STR, odd", {str}, data + 3, true, true, 0},
        {"STRH, odd", {strh}, data + 1, true, true, 0},
        {"LDM, halfword-aligned", ldm, data + 2, true, true, 0},
        {"STR to a system register, odd", {str}, vtor_address + 1, true, true, 0},
        {"LDR, aligned", {ldr}, data, true, false, 0x4433'2211},
        {"LDRH, halfword-aligned", {ldrh}, data + 2, true, false, 0x4433},
        {"LDRB, odd", {ldrb}, data + 1, true, false, 0x22},
        {"LDR, odd, the trap off", {ldr}, data + 1, false, false, 0x5544'3322},
        {"STRH, odd, the trap off", {strh}, data + 1, false, false, 0x55},
        {"LDREX, odd, the trap off", ldrex, data + 1, false, true, 0},
    };
    for (const access_case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.address, c.access);
        start();
        if (c.trap_enabled) {
            core.scs().write(ccr, core.scs().read(ccr, 4) | unalign_trp, 4);
        }
        run();
        if (c.faults) {
            EXPECT_EQ(core.current_exception(), exception::usage_fault);
            EXPECT_EQ(cfsr(), fault_status::unaligned);
            EXPECT_EQ(stacked_pc(), code_start + 4);
            EXPECT_EQ(stacked(2), 0x55U);  // nothing loaded
            EXPECT_EQ(read_word(data), pattern[0]);
            EXPECT_EQ(read_word(data + 4), pattern[1]);  // nothing stored
            EXPECT_EQ(core.scs().scb.vtor, 0U);
        } else {
            EXPECT_EQ(core.current_exception(), 0);
            EXPECT_EQ(cfsr(), 0U);
            EXPECT_EQ(core.reg(UC_ARM_REG_R2), c.r2);
        }
    }
}

}  // namespace
