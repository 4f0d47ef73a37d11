#include "board/common/text_console.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <string_view>

#include "board/common/font_16x24.hpp"
#include "board/lcd_std_out.hpp"
#include "board/sim/image_work.hpp"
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
    std::unique_ptr<board::frame_buffer> screen = std::make_unique<board::frame_buffer>();
};

TEST_F(TextConsole, CodesWithoutAGlyphShowAsQuestionMarks) {
    board::draw_text(*screen, 0, 0, std::string_view{"\n\x1f\x7f\x80\xff", 5});
    for (std::int32_t k = 0; k < 5; ++k) {
        EXPECT_TRUE(shows(16 * k, 0, '?')) << "character " << k;
    }
}

// A picture of both colours, so that a pixel drawn over and one left alone can both be told
// from the background and from text.
void fill_with_stripes(board::frame_buffer& b) {
    for (std::int32_t y = 0; y < board::screen_height; ++y) {
        for (std::int32_t x = 0; x < board::screen_width; ++x) {
            b.at(x, y) = (3 * x + y) % 5 < 2 ? colour_index::text : colour_index::background;
        }
    }
}

// What a draw at (x, y) makes of a pixel, from the font a pixel at a time: inside a cell on the
// screen its glyph, elsewhere what was there.
colour_index expected_pixel(colour_index before, std::int32_t px, std::int32_t py, std::int32_t x,
                            std::int32_t y, std::string_view msg) {
    if (px < x || py < y || py >= y + font::height) {
        return before;
    }
    const auto cell = static_cast<std::size_t>((px - x) / font::width);
    if (cell >= msg.size()) {
        return before;
    }
    return font::is_lit(font::glyph_of(msg[cell]), py - y, (px - x) % font::width)
               ? colour_index::text
               : colour_index::background;
}

TEST_F(TextConsole, PaintsWholeCellsCutAtTheEdgesAndReturnsTheRowsItWrote) {
    struct draw_case {
        const char* name;
        std::int32_t x, y;
        std::string_view msg;
        board::row_band rows;
    };
    constexpr std::int32_t far_right = std::numeric_limits<std::int32_t>::max();
    const std::array<draw_case, 16> cases{{
        {"cells side by side, a blank paints its cell", 32, 40, "A B", {40, 24}},
        {"a whole line", 0, 50, "109 mmHg-korot ", {50, 24}},
        {"at x = 0 the 16th character on leaves no trace", 0, 0, "000000000000000XXXX", {0, 24}},
        {"x one pixel past a word", 1, 74, "Wg@", {74, 24}},
        {"x two pixels past a word", 2, 98, "Wg@", {98, 24}},
        {"x three pixels past a word", 3, 122, "Wg@", {122, 24}},
        {"unaligned, the last cell cut at the right edge", 5, 146, "@@@@@@@@@@@@@@@@", {146, 24}},
        {"half a cell at the right edge", 232, 170, "M", {170, 24}},
        {"one column at the right edge", 239, 194, "#", {194, 24}},
        {"the top 20 rows at the bottom edge", 0, 300, "8", {300, 20}},
        {"the corner: 10 rows of a cut cell", 230, 310, "Mx", {310, 10}},
        {"one row at the bottom edge", 7, 319, "##", {319, 1}},
        {"below the screen: nothing", 0, 320, "8888", {}},
        {"right of the screen: nothing", 240, 0, "8888", {}},
        {"as far right as can be: nothing", far_right, 0, "8888", {}},
        {"nothing to draw", 16, 16, "", {}},
    }};
    for (const draw_case& c : cases) {
        fill_with_stripes(*screen);
        const board::frame_buffer before = *screen;
        const board::row_band rows = board::draw_text(*screen, c.x, c.y, c.msg);
        EXPECT_EQ(rows.top, c.rows.top) << c.name;
        EXPECT_EQ(rows.count, c.rows.count) << c.name;
        std::size_t wrong = 0;
        for (std::int32_t py = 0; py < board::screen_height; ++py) {
            for (std::int32_t px = 0; px < board::screen_width; ++px) {
                const colour_index want =
                    expected_pixel(before.at(px, py), px, py, c.x, c.y, c.msg);
                if (screen->at(px, py) != want && wrong++ == 0) {
                    ADD_FAILURE() << c.name << ": first wrong pixel at (" << px << ", " << py
                                  << ")";
                }
            }
        }
        EXPECT_EQ(wrong, 0U) << c.name << ": pixels wrong";
    }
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

TEST(Console, EachPutDrawsOnThePictureOnTheScreen) {
    sim::world& board = testing_support::fresh_board();
    // Glyphs lit in their first and last rows, so that a row left out of a copy shows.
    lcd_std_out::put(0, 0, "jjj");
    lcd_std_out::put(0, 48, "|||");  // shown from the other buffer than the first line
    lcd_std_out::put(16, 0, "y");
    const auto rows = scenario::screen_text(simulator::picture_of(board.display.shown()), {0, 48});
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0], "jyj");
    EXPECT_EQ(rows[1], "|||");
    EXPECT_TRUE(board.display.buffers[0].pixels == board.display.buffers[1].pixels);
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
    // It returns the image's wake-up and refresh after the blanking (no row changed: no copy).
    EXPECT_EQ(board.now(),
              started + sim::blanking_into_frame + sim::image_work::put_after_blanking);
    EXPECT_EQ(std::count(board.display.shown().pixels.begin(), board.display.shown().pixels.end(),
                         colour_index::text),
              0);
    board.advance_to(board.now() + 5);
    lcd_std_out::put(0, 330, "off screen");  // nothing shows, yet the frame is still swapped
    EXPECT_EQ(board.now(), started + sim::blanking_into_frame + sim::frame_period +
                               sim::image_work::put_after_blanking);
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
    // Low first, then high for each of the 79 data bytes, all alike and for at least the byte's
    // 8 clocks at 5.625 MHz (1.4 us); low at the end.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().kind, scenario::event_kind::line_cleared);
    EXPECT_EQ(lines.back().kind, scenario::event_kind::line_cleared);
    std::size_t pulses = 0;
    const kernel::clock_reading width = lines[2].time - lines[1].time;
    EXPECT_GE(width, 256U);
    for (std::size_t k = 1; k + 1 < lines.size(); k += 2) {
        ASSERT_EQ(lines[k].kind, scenario::event_kind::line_set);
        EXPECT_EQ(lines[k + 1].time - lines[k].time, width);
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
