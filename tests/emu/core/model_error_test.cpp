// A register model that throws during the image's access to it: the throw never crosses the CPU
// model's C code, whatever it throws; the error is reported and the core locks up.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "bus/peripheral.hpp"
#include "core_program.hpp"

namespace {

using namespace emu_test;

constexpr std::uint32_t block_base = 0x4000'0000;

// Throws at every access: a standard exception or, with standard false, a bare int.
struct throwing_block final : emu::peripheral {
    std::uint32_t read(std::uint32_t, unsigned) override {
        fail();
        return 0;
    }
    void write(std::uint32_t, std::uint32_t, unsigned) override { fail(); }
    void fail() const {
        if (standard) {
            throw std::runtime_error("the model broke");
        }
        throw 42;
    }
    bool standard = true;
};

class ModelError : public core_program {};

TEST_F(ModelError, AThrowInARegisterAccessIsReportedAndLocksTheCoreUp) {
    struct throw_case {
        const char* name;
        bool standard;
        std::uint16_t access;  // at r0, which holds the block's base
        const char* reported;
    };
    constexpr std::uint16_t str_r1_r0 = 0x6001;  // STR r1, [r0]
    const throw_case cases[] = {
        {"a read, a standard exception", true, thumb::ldr(1, 0), "the model broke"},
        {"a write, a standard exception", true, str_r1_r0, "the model broke"},
        {"a read, a bare int", false, thumb::ldr(1, 0), "an unknown error"},
        {"a write, a bare int", false, str_r1_r0, "an unknown error"},
    };
    throwing_block model;
    core.bus().add_block("throwing", block_base, 0x400, model);
    for (const throw_case& c : cases) {
        SCOPED_TRACE(c.name);
        model.standard = c.standard;
        // r0 from the literal after the B, then the access.
        code({thumb::ldr_literal(0, 0), 0xE001 /* B over the literal */, thumb::low(block_base),
              thumb::high(block_base), c.access, thumb::branch_self});
        std::string reported;
        core.on_model_error([&reported](const std::string& what) { reported = what; });
        start();
        run();
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(core.state(), emu::core_state::locked_up);
    }
}

}  // namespace
