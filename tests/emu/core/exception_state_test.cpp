// Which exception the core takes and when (ARMv7-M B1.5.4 and the NVIC of PM0214 4.3): a
// pending exception preempts only with a group priority strictly below the execution priority,
// which the active exceptions, PRIMASK, FAULTMASK and BASEPRI set; ties go to the lower number.
#include "core/exception_state.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using emu::exception_state;
using emu::masks;
namespace exception = emu::exception;

constexpr int irq0 = exception::first_irq;
constexpr int irq1 = exception::first_irq + 1;

TEST(Preemption, OnlyAGroupPriorityStrictlyBelowTheExecutionPriorityIsTaken) {
    struct preemption_case {
        const char* name;
        unsigned prigroup;
        int active_priority;  // of IRQ 0, or -1 for thread mode with nothing active
        masks m;
        int pending_priority;  // of IRQ 1
        bool taken;
    };
    const preemption_case cases[] = {
        {"thread mode, the lowest priority", 0, -1, {}, 0xF0, true},
        {"equal to the active one", 0, 0x40, {}, 0x40, false},
        {"above the active one", 0, 0x40, {}, 0x30, true},
        {"below the active one", 0, 0x40, {}, 0x50, false},
        {"the same group, a better subpriority", 5, 0x70, {}, 0x40, false},
        {"a better group", 5, 0x70, {}, 0x30, true},
        {"PRIMASK holds back priority 0", 0, -1, {.primask = true}, 0x00, false},
        {"FAULTMASK holds back priority 0", 0, -1, {.faultmask = true}, 0x00, false},
        {"BASEPRI holds back its own level", 0, -1, {.basepri = 0x40}, 0x40, false},
        {"BASEPRI lets a higher level in", 0, -1, {.basepri = 0x40}, 0x30, true},
        {"BASEPRI counts by group", 5, -1, {.basepri = 0x50}, 0x40, false},
        // The four implemented bits are 7:4; BASEPRI with none of them set masks nothing.
        {"BASEPRI with only unimplemented bits", 0, -1, {.basepri = 0x08}, 0xF0, true},
    };
    for (const preemption_case& c : cases) {
        SCOPED_TRACE(c.name);
        exception_state s;
        s.set_priority_grouping(c.prigroup);
        if (c.active_priority >= 0) {
            s.set_priority_byte(irq0, static_cast<std::uint8_t>(c.active_priority));
            s.activate(irq0);
        }
        s.set_irq_enabled(1, true);
        s.set_priority_byte(irq1, static_cast<std::uint8_t>(c.pending_priority));
        s.set_pending(irq1);
        EXPECT_EQ(s.to_take(c.m), c.taken ? irq1 : 0);
    }
}

TEST(Preemption, OfThePendingTheBestPriorityGoesFirstThenTheLowerNumber) {
    struct pending {
        int number;
        std::uint8_t priority;
        bool enabled = true;  // IRQs only
    };
    struct order_case {
        const char* name;
        unsigned prigroup;
        std::vector<pending> pend;
        int first;
    };
    const order_case cases[] = {
        {"a tie goes to the lower number", 0, {{irq1 + 3, 0x20}, {irq1, 0x20}}, irq1},
        {"SysTick before an IRQ of its priority",
         0,
         {{irq0, 0x80}, {exception::systick, 0x80}},
         exception::systick},
        {"the better priority whatever its number", 0, {{irq0, 0x30}, {irq1 + 5, 0x20}}, irq1 + 5},
        {"in one group the better subpriority", 5, {{irq0, 0x70}, {irq1, 0x50}}, irq1},
        {"an IRQ that is not enabled waits", 0, {{irq0, 0x10, false}, {irq1, 0x20}}, irq1},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.name);
        exception_state s;
        s.set_priority_grouping(c.prigroup);
        for (const pending& p : c.pend) {
            s.set_priority_byte(p.number, p.priority);
            s.set_pending(p.number);
            if (p.number >= irq0) {
                s.set_irq_enabled(p.number - irq0, p.enabled);
            }
        }
        EXPECT_EQ(s.to_take({}), c.first);
    }
}

// PM0214 4.3.9 (hardware and software control of interrupts): an interrupt is pending while its
// line is high and it is not active, or after a rising edge; a line still high when its handler
// returns pends it again; clearing the pending state of a line still high changes nothing.
class LevelInterrupt : public ::testing::Test {
  protected:
    static constexpr int irq = 5;
    static constexpr int number = irq0 + irq;
    LevelInterrupt() { s.set_irq_enabled(irq, true); }
    exception_state s;
};

TEST_F(LevelInterrupt, ALineStillHighAfterItsHandlerPendsItAgain) {
    s.set_irq_line(irq, true);
    EXPECT_TRUE(s.is_pending(number));
    s.activate(number);
    EXPECT_FALSE(s.is_pending(number));
    s.deactivate(number);
    EXPECT_TRUE(s.is_pending(number));

    s.activate(number);
    s.set_irq_line(irq, false);  // the handler cleared the peripheral's flag
    s.deactivate(number);
    EXPECT_FALSE(s.is_pending(number));
}

TEST_F(LevelInterrupt, ClearingThePendingStateOfALineStillHighChangesNothing) {
    s.set_irq_line(irq, true);
    s.clear_pending(number);
    EXPECT_TRUE(s.is_pending(number));

    s.set_irq_line(irq, false);
    s.clear_pending(number);
    EXPECT_FALSE(s.is_pending(number));
}

TEST_F(LevelInterrupt, ARisingEdgeDuringItsHandlerPendsIt) {
    s.set_irq_line(irq, true);
    s.activate(number);
    s.set_irq_line(irq, false);
    s.set_irq_line(irq, true);  // the peripheral asks again while the handler runs
    EXPECT_TRUE(s.is_pending(number));
    s.clear_pending(number);  // still high: active and pending stay
    EXPECT_TRUE(s.is_pending(number));
    s.set_irq_line(irq, false);  // and low again before the return
    s.deactivate(number);
    EXPECT_TRUE(s.is_pending(number));
}

// B1.5.4, B1.5.15: a configurable fault is taken as itself only when enabled and allowed to
// preempt; otherwise it escalates to HardFault, and where HardFault cannot preempt either (the
// core at priority -1 or -2) the core locks up.
TEST(FaultEscalation, DisabledOrNotAllowedEscalatesToHardFaultAndAtMinusOneLocksUp) {
    struct escalation_case {
        const char* name;
        int fault;
        bool enabled;
        std::uint8_t fault_priority;
        int active;  // exception number running, 0 for thread mode
        std::uint8_t active_priority;
        masks m;
        int target;  // 0: lockup
    };
    const escalation_case cases[] = {
        {"enabled, from thread mode", exception::usage_fault, true, 0x00, 0, 0, {}, 6},
        {"disabled", exception::usage_fault, false, 0x00, 0, 0, {}, exception::hard_fault},
        {"enabled, not above the running IRQ",
         exception::bus_fault,
         true,
         0x40,
         irq0,
         0x40,
         {},
         exception::hard_fault},
        {"enabled, above the running IRQ",
         exception::mem_manage,
         true,
         0x30,
         irq0,
         0x40,
         {},
         exception::mem_manage},
        {"enabled, held back by BASEPRI",
         exception::usage_fault,
         true,
         0x40,
         0,
         0,
         {.basepri = 0x40},
         exception::hard_fault},
        {"in the HardFault handler",
         exception::usage_fault,
         true,
         0x00,
         exception::hard_fault,
         0,
         {},
         0},
        {"in the NMI handler", exception::bus_fault, true, 0x00, exception::nmi, 0, {}, 0},
        {"with FAULTMASK set", exception::usage_fault, true, 0x00, 0, 0, {.faultmask = true}, 0},
        {"HardFault itself from thread mode",
         exception::hard_fault,
         true,
         0,
         0,
         0,
         {},
         exception::hard_fault},
    };
    for (const escalation_case& c : cases) {
        SCOPED_TRACE(c.name);
        exception_state s;
        s.set_fault_enabled(c.fault, c.enabled);
        s.set_priority_byte(c.fault, c.fault_priority);
        if (c.active != 0) {
            s.set_priority_byte(c.active, c.active_priority);
            s.activate(c.active);
        }
        EXPECT_EQ(s.fault_target(c.fault, c.m), c.target);
    }
}

}  // namespace
