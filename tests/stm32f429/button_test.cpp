// The user button: PA0, EXTI line 0, SYSCFG routing, NVIC, and the protected query.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "board/stm32f429/registers/exti.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/nvic.hpp"
#include "board/stm32f429/registers/rcc.hpp"
#include "board/stm32f429/registers/syscfg.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "board/stm32f429/user_button.hpp"
#include "board/user_button.hpp"
#include "fake_chip.hpp"

namespace {

namespace button = stm32::user_button;
namespace reg = stm32::registers;
using fake::event;

class ButtonTest : public fake::chip_test {
  protected:
    // The clock at t ms, on a tick.
    static void clock_at_ms(std::uint64_t t) {
        stm32::tick_kernel::state.running = true;
        stm32::tick_kernel::state.ticks = t;
        reg::systick().cvr.stored = stm32::tick_kernel::reload;
    }
    static void edge(bool pa0_high) {
        reg::gpio(stm32::device::gpio_a).idr.stored = pa0_high ? 1U : 0U;
        button::exti0_handler();
    }
};

TEST_F(ButtonTest, RisingEdgeSetUpRoutesPa0ToLine0WithPullDown) {
    reg::syscfg().exticr[0].stored = 0xFFFF;  // lines 1..3 elsewhere: they stay
    reg::exti().ftsr.stored = 1U;
    button::initialize(true);
    const reg::gpio_block& port_a = reg::gpio(stm32::device::gpio_a);
    EXPECT_EQ(reg::rcc().ahb1enr.stored & 1U, 1U);       // port A clocked
    EXPECT_EQ(reg::rcc().apb2enr.stored, 1U << 14);      // SYSCFG clocked
    EXPECT_EQ(port_a.moder.stored & 0b11U, 0b00U);       // input
    EXPECT_EQ(port_a.pupdr.stored & 0b11U, 0b10U);       // pull-down
    EXPECT_EQ(reg::syscfg().exticr[0].stored, 0xFFF0U);  // line 0 from port A
    EXPECT_EQ(reg::exti().rtsr.stored, 1U);
    EXPECT_EQ(reg::exti().ftsr.stored, 0U);
    EXPECT_EQ(reg::exti().imr.stored, 1U);
    EXPECT_EQ(chip_.writes_to(reg::exti().pr), (std::vector<std::uint32_t>{1U}));
    EXPECT_EQ(chip_.writes_to(reg::nvic().iser[0]), (std::vector<std::uint32_t>{1U << 6}));
    // The interrupt is enabled last, once everything it relies on is there.
    EXPECT_EQ(chip_.written_addresses().back(), fake::address_of(reg::nvic().iser[0]));
}

TEST_F(ButtonTest, FallingEdgeSetUpUsesPullUpAndFtsr) {
    reg::exti().rtsr.stored = 1U;
    button::initialize(false);
    EXPECT_EQ(reg::gpio(stm32::device::gpio_a).pupdr.stored & 0b11U, 0b01U);
    EXPECT_EQ(reg::exti().rtsr.stored, 0U);
    EXPECT_EQ(reg::exti().ftsr.stored, 1U);
}

TEST_F(ButtonTest, MisuseIsFatal) {
    EXPECT_EQ(fake::fatal_message([] { button::has_been_pressed(); }), "button not initialised");
    fake::reset();
    button::initialize(true);
    EXPECT_EQ(fake::fatal_message([] { button::initialize(true); }), "button initialised twice");
}

TEST_F(ButtonTest, AnEdgeCountsOnlyWhenPa0StillReadsItsPressedLevel) {
    struct edge_case {
        bool rising;
        bool pa0_high;
        bool latched;
    };
    for (const edge_case c : std::array<edge_case, 4>{{{true, true, true},
                                                       {true, false, false},
                                                       {false, false, true},
                                                       {false, true, false}}}) {
        fake::reset();
        button::initialize(c.rising);
        clock_at_ms(1000);
        chip_.log.clear();
        edge(c.pa0_high);
        EXPECT_EQ(chip_.writes_to(reg::exti().pr), (std::vector<std::uint32_t>{1U}));
        EXPECT_EQ(button::has_been_pressed(), c.latched)
            << "rising " << c.rising << ", PA0 high " << c.pa0_high;
        EXPECT_FALSE(button::has_been_pressed());
    }
}

TEST_F(ButtonTest, TheQueryMasksTheButtonInterruptAroundTheTake) {
    button::initialize(true);
    clock_at_ms(1000);
    edge(true);
    chip_.log.clear();
    // The take reads the clock: at that moment the action must be open and the mask in force.
    bool protected_at_take = false;
    std::size_t log_at_take = 0;
    chip_.on_read[fake::address_of(reg::systick().cvr)] = [&](std::uint32_t& stored) {
        protected_at_take = stm32::tick_kernel::state.in_protected_action;
        log_at_take = chip_.log.size();
        return stored;
    };
    EXPECT_TRUE(button::has_been_pressed());
    EXPECT_FALSE(stm32::tick_kernel::state.in_protected_action);
    EXPECT_TRUE(protected_at_take);

    const std::uintptr_t icer = fake::address_of(reg::nvic().icer[0]);
    const std::uintptr_t iser = fake::address_of(reg::nvic().iser[0]);
    const std::vector<event> before(chip_.log.begin(),
                                    chip_.log.begin() + static_cast<std::ptrdiff_t>(log_at_take));
    EXPECT_EQ(before, (std::vector<event>{{event::kind::write, icer, 1U << 6},
                                          {event::kind::data_barrier},
                                          {event::kind::instruction_barrier}}));
    ASSERT_FALSE(chip_.log.empty());
    EXPECT_EQ(chip_.log.back(), (event{event::kind::write, iser, 1U << 6}));
}

}  // namespace
