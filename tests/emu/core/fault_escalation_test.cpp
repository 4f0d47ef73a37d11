// A fault on the running core (ARMv7-M B1.5.4, B1.5.15): an undefined instruction is a
// UsageFault, taken as such only when SHCSR enables it, else escalated to HardFault with
// HFSR.FORCED; a fault in the HardFault handler, at priority -1, locks the core up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/machine.hpp"

namespace {

using emu::machine;
namespace exception = emu::exception;
namespace fault_status = emu::fault_status;

constexpr std::uint16_t udf = 0xDE00;          // UDF #0
constexpr std::uint16_t branch_self = 0xE7FE;  // B .
constexpr std::uint32_t shcsr = 0xD24;
constexpr std::uint32_t usgfaultena = 1U << 18;

// A vector table at 0 and three routines: the reset handler and the HardFault handler run an
// undefined instruction, the UsageFault handler spins.
void load_image(machine& m) {
    const auto word = [&m](std::uint32_t offset, std::uint32_t value) {
        std::memcpy(m.bus().flash().data() + offset, &value, sizeof value);
    };
    const auto halfword = [&m](std::uint32_t offset, std::uint16_t value) {
        std::memcpy(m.bus().flash().data() + offset, &value, sizeof value);
    };
    word(0, 0x2000'1000);  // initial MSP
    word(4 * exception::reset, emu::memory_map::flash_base + 0x101);
    word(4 * exception::hard_fault, emu::memory_map::flash_base + 0x201);
    word(4 * exception::usage_fault, emu::memory_map::flash_base + 0x301);
    halfword(0x100, udf);
    halfword(0x200, udf);
    halfword(0x300, branch_self);
}

TEST(FaultOnTheCore, AnUndefinedInstructionEscalatesUnlessEnabledAndLocksUpInHardFault) {
    struct escalation_case {
        const char* name;
        bool usage_fault_enabled;
        int handler;  // where the core ends up
        bool locked_up;
        bool forced;
    };
    const escalation_case cases[] = {
        {"UsageFault enabled", true, exception::usage_fault, false, false},
        {"UsageFault disabled", false, exception::hard_fault, true, true},
    };
    machine m;
    m.bus().add_ram(0x2000'0000, 192U << 10, true);
    load_image(m);
    std::vector<int> faults;
    m.on_fault([&faults](int number) { faults.push_back(number); });
    for (const escalation_case& c : cases) {
        SCOPED_TRACE(c.name);
        faults.clear();
        m.power_up();  // from reset: fault status, enables and the core's state as at power-up
        if (c.usage_fault_enabled) {
            m.scs().write(shcsr, usgfaultena, 4);
        }
        m.run_until(m.now() + emu::microseconds(20));

        EXPECT_EQ(m.state() == emu::core_state::locked_up, c.locked_up);
        EXPECT_EQ(m.current_exception(), c.handler);
        EXPECT_NE(m.scs().scb.cfsr & fault_status::undefinstr, 0U);
        EXPECT_EQ((m.scs().scb.hfsr & fault_status::forced) != 0, c.forced);
        // Disabled: the first fault escalates, the second (in HardFault) locks up.
        EXPECT_EQ(faults.size(), c.locked_up ? 2U : 1U);
    }
}

}  // namespace
