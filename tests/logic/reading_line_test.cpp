#include "reading_line.hpp"

#include <gtest/gtest.h>

#include "support/sim_run.hpp"

namespace {

TEST(ReadingLine, DigitsThenSuffixThenThreeBlanks) {
    EXPECT_EQ(reading_line::make(0, " mmHg").text(), "0 mmHg   ");
    EXPECT_EQ(reading_line::make(120, " mmHg").text(), "120 mmHg   ");
    EXPECT_EQ(reading_line::make(174, " mmHg-korot").text(), "174 mmHg-korot   ");
    EXPECT_EQ(reading_line::make(4294967295U, " mmHg").text(), "4294967295 mmHg   ");
    EXPECT_EQ(reading_line::make(7, "").text(), "7   ");
}

TEST(ReadingLine, ATooShortBufferIsAFatalErrorNotAnOverrun) {
    testing_support::fresh_board();
    std::array<char, 12> small{};
    EXPECT_THROW(reading_line::compose(small, 1, " mmHg"), sim::fatal_error_stop);
}

TEST(ReadingLine, PrintDrawsTheLineThroughTheConsole) {
    sim::world& board = testing_support::fresh_board();
    std::vector<scenario::event> puts;
    board.set_event_sink([&](const scenario::event& e) {
        if (e.kind == scenario::event_kind::put) {
            puts.push_back(e);
        }
    });
    reading_line::print(0, 75, 168, " mmHg-korot");
    board.set_event_sink(nullptr);
    ASSERT_EQ(puts.size(), 1U);
    EXPECT_EQ(puts[0].x, 0);
    EXPECT_EQ(puts[0].y, 75);
    EXPECT_EQ(puts[0].text, "168 mmHg-korot   ");
}

}  // namespace
