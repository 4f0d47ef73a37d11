#include "board/common/press_latch.hpp"

#include <gtest/gtest.h>

#include "board/gpio.hpp"
#include "board/user_button.hpp"
#include "support/sim_run.hpp"

namespace {

using testing_support::ms;

TEST(PressLatch, SeveralPressesBeforeOneQueryCountOnce) {
    board::press_latch latch{0};
    latch.on_edge(true, ms(1000));
    latch.on_edge(true, ms(1100));
    EXPECT_TRUE(latch.take(ms(1200)));
    EXPECT_FALSE(latch.take(ms(1300)));
}

TEST(PressLatch, DebounceCountsFromStartUpAndFromThePreviousTakenPress) {
    struct debounce_case {
        std::int64_t edge_ms;
        bool latched;
    };
    // A press was taken at 1000 ms; start-up was at 0.
    for (const auto& c : {debounce_case{1200, false}, debounce_case{1250, false},
                          debounce_case{1251, true}, debounce_case{1300, true}}) {
        board::press_latch latch{0};
        latch.on_edge(true, ms(900));
        ASSERT_TRUE(latch.take(ms(1000)));
        latch.on_edge(true, ms(c.edge_ms));
        EXPECT_EQ(latch.take(ms(2000)), c.latched) << c.edge_ms << " ms";
    }
    board::press_latch fresh{0};
    fresh.on_edge(true, ms(250));
    EXPECT_FALSE(fresh.take(ms(300)));
    fresh.on_edge(true, ms(251));
    EXPECT_TRUE(fresh.take(ms(300)));
}

TEST(PressLatch, AnEdgeAfterWhichThePinReadsReleasedIsIgnored) {
    board::press_latch latch{0};
    latch.on_edge(false, ms(1000));
    EXPECT_FALSE(latch.take(ms(1100)));
}

// The same behaviour through the simulated board's pin, interrupt and query.
class Button : public ::testing::Test {
  protected:
    Button() : board(testing_support::fresh_board()) { stm32::user_button::initialize(true); }

    void pulse(std::int64_t at_ms, std::int64_t length_ms) {
        board.schedule_input(ms(at_ms), stm32::device::pa0, true);
        board.schedule_input(ms(at_ms + length_ms), stm32::device::pa0, false);
    }
    bool query_at(std::int64_t at_ms) {
        board.advance_to(ms(at_ms));
        return stm32::user_button::has_been_pressed();
    }

    sim::world& board;
};

TEST_F(Button, TwoPressesWhileBusyGiveOneTrueThenFalse) {
    pulse(1000, 50);
    pulse(1100, 50);
    EXPECT_TRUE(query_at(1500));
    EXPECT_FALSE(query_at(1600));
}

TEST_F(Button, APressSoonAfterATakenPressIsIgnored) {
    pulse(1000, 50);
    EXPECT_TRUE(query_at(1010));
    pulse(1210, 50);  // 200 ms after the press was taken
    EXPECT_FALSE(query_at(1400));
    pulse(1710, 50);  // 300 ms after the query that took the last press
    EXPECT_TRUE(query_at(1800));
}

TEST_F(Button, AGlitchThatIsGoneWhenTheHandlerRunsIsIgnored) {
    pulse(1000, 0);  // up and down in the same instant: PA0 reads low in the handler
    EXPECT_FALSE(query_at(1100));
}

TEST_F(Button, PA0IsAPulledDownInputAndASecondInitialisationIsFatal) {
    const sim::pin_model& pa0 = board.gpio.pin(stm32::device::pa0);
    EXPECT_EQ(pa0.config.mode, stm32::gpio::pin_io_modes::mode_in);
    EXPECT_EQ(pa0.config.resistors, stm32::gpio::internal_pin_resistors::pull_down);
    EXPECT_THROW(stm32::user_button::initialize(true), sim::fatal_error_stop);
}

TEST(ButtonQuery, BeforeInitialisationIsFatal) {
    testing_support::fresh_board();
    EXPECT_THROW(stm32::user_button::has_been_pressed(), sim::fatal_error_stop);
}

}  // namespace
