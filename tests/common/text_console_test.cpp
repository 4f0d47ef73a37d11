#include "board/common/text_console.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "board/common/font_16x24.hpp"
#include "board/lcd_std_out.hpp"
#include "board/sim/world.hpp"
#include "board_view.hpp"
#include "scenario/screen_text.hpp"
#include "support/sim_run.hpp"

namespace {

namespace font = board::font_16x24;
using board::colour_index;

class TextConsole : public ::testing::Test {
  protected:
    TextConsole() { screen->fill(colour_index::text); }  // anything drawn must repaint it

    // Whether the cell at (left, top) shows the glyph, over the rows and columns given.
    bool shows(std::int32_t left, std::int32_t top, char code, std::int32_t rows = 24,
               std::int32_t columns = 16) const {
        const font::glyph& g = font::glyph_of(code);
        for (std::int32_t r = 0; r < rows; ++r) {
            for (std::int32_t c = 0; c < columns; ++c) {
                const bool lit = screen->at(left + c, top + r) == colour_index::text;
                if (lit != font::is_lit(g, r, c)) {
                    return false;
                }
            }
        }
        return true;
    }
    std::size_t lit_pixels() const {
        return static_cast<std::size_t>(
            std::count(screen->pixels.begin(), screen->pixels.end(), colour_index::text));
    }

    std::unique_ptr<board::frame_buffer> screen = std::make_unique<board::frame_buffer>();
};

TEST_F(TextConsole, EachCellIsPaintedWholeSoBlanksCoverOldText) {
    board::draw_text(*screen, 32, 40, "A B");
    EXPECT_TRUE(shows(32, 40, 'A'));
    EXPECT_TRUE(shows(48, 40, ' '));
    EXPECT_TRUE(shows(64, 40, 'B'));
    // Outside the three cells nothing changed.
    EXPECT_EQ(screen->at(31, 40), colour_index::text);
    EXPECT_EQ(screen->at(80, 40), colour_index::text);
    EXPECT_EQ(screen->at(32, 64), colour_index::text);
}

TEST_F(TextConsole, CodesWithoutAGlyphShowAsQuestionMarks) {
    board::draw_text(*screen, 0, 0, std::string_view{"\n\x1f\x7f\x80\xff", 5});
    for (std::int32_t k = 0; k < 5; ++k) {
        EXPECT_TRUE(shows(16 * k, 0, '?')) << "character " << k;
    }
}

TEST_F(TextConsole, CellsAreCutAtTheRightAndBottomEdges) {
    screen->fill(colour_index::background);
    // At x = 0 the 16th character and later leave no trace; at x = 232 half a cell shows.
    board::draw_text(*screen, 0, 0, "000000000000000XXXX");
    for (std::int32_t k = 0; k < 15; ++k) {
        EXPECT_TRUE(shows(16 * k, 0, '0'));
    }
    board::draw_text(*screen, 232, 100, "M");
    EXPECT_TRUE(shows(232, 100, 'M', 24, 8));
    // At y = 300 only the top 20 rows of each cell show.
    board::draw_text(*screen, 0, 300, "8");
    EXPECT_TRUE(shows(0, 300, '8', 20, 16));
    const std::size_t before = lit_pixels();
    board::draw_text(*screen, 0, 320, "8888");
    board::draw_text(*screen, 240, 0, "8888");
    EXPECT_EQ(lit_pixels(), before);
}

TEST(Console, AShorterReadingLeavesNoStaleCharacters) {
    testing_support::fresh_board();
    lcd_std_out::put(0, 0, "120 mmHg   ");
    lcd_std_out::put(0, 0, "7 mmHg   ");
    const auto rows =
        scenario::screen_text(simulator::picture_of(sim::world::instance().display.shown()), {0});
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], "7 mmHg");
}

TEST(Console, FirstPutSetsThePanelUpClearsToBlackAndEveryPutWaitsForTheNextBlanking) {
    sim::world& board = testing_support::fresh_board();
    board.display.buffers[0].fill(colour_index::text);  // whatever the memory held at power-up
    lcd_std_out::put(0, 0, "");
    // The panel's waits (5 ms from reset, 200 ms and 120 ms) and bytes come first; the frames
    // run from the controller's start, their blanking 324 of 328 lines in.
    const kernel::clock_reading started = board.display.frames_from;
    EXPECT_GT(started, testing_support::ms(325));
    EXPECT_LT(started, testing_support::ms(328));
    EXPECT_EQ(board.now(), started + sim::blanking_into_frame);
    EXPECT_EQ(std::count(board.display.shown().pixels.begin(), board.display.shown().pixels.end(),
                         colour_index::text),
              0);
    board.advance_to(board.now() + 5);
    lcd_std_out::put(0, 330, "off screen");  // nothing shows, yet the frame is still swapped
    EXPECT_EQ(board.now(), started + sim::blanking_into_frame + sim::frame_period);
    EXPECT_EQ(sim::frame_period, 2'755'200U);  // 280 x 328 pixel clocks of 1/6 us: 15.3 ms
}

TEST(Console, FirstPutPulsesTheMotorLineOnlyAroundThePanelsDataBytes) {
    testing_support::fresh_board();
    std::vector<scenario::event> lines;
    sim::world::instance().set_event_sink([&lines](const scenario::event& e) {
        if (e.kind == scenario::event_kind::line_set ||
            e.kind == scenario::event_kind::line_cleared) {
            lines.push_back(e);
        }
    });
    lcd_std_out::put(0, 0, "");
    sim::world::instance().set_event_sink(nullptr);
    // Low first, then high for each of the 79 data bytes for a byte's time, 1.4 us; low at the end.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().kind, scenario::event_kind::line_cleared);
    EXPECT_EQ(lines.back().kind, scenario::event_kind::line_cleared);
    std::size_t pulses = 0;
    for (std::size_t k = 1; k + 1 < lines.size(); k += 2) {
        ASSERT_EQ(lines[k].kind, scenario::event_kind::line_set);
        EXPECT_EQ(lines[k + 1].time - lines[k].time, 256U);
        ++pulses;
    }
    EXPECT_EQ(pulses, 79U);
    for (const auto& e : lines) {
        EXPECT_EQ(e.point, stm32::device::pd13);
    }
}

TEST(Console, ANegativePositionIsAFatalError) {
    testing_support::fresh_board();
    EXPECT_THROW(lcd_std_out::put(-1, 0, "x"), sim::fatal_error_stop);
}

}  // namespace
