// After a watchdog reset of a running image the panel, reset with the chip through NRST, was out
// of sleep: it takes 120 ms before it takes a command again (ILI9341 data sheet 15.4, tRT). The
// image sets it up anew no sooner, and shows its picture again, with nothing complained of.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "board/discovery_board.hpp"
#include "board/elf_image.hpp"
#include "fault_injection.hpp"
#include "program_runs.hpp"
#include "support/panel_set_up_bytes.hpp"

namespace {

using namespace emulated_board;

TEST(PanelAfterAWatchdogReset, GetsItsFirstCommand120MsAfterTheResetAndShowsThePictureAgain) {
    ASSERT_FALSE(image_path().empty()) << "SEVRIN_IMAGE names the image under test";
    std::string error;
    const std::optional<emu::elf_image> image = emu::elf_image::load(image_path(), error);
    ASSERT_TRUE(image) << error;
    // A hang at 1 s, once the panel is set up and out of sleep (about 0.34 s); the watchdog
    // resets the chip some 0.51 s later, and the set-up takes about 0.46 s from there.
    for (const emulator::fault_kind kind :
         {emulator::fault_kind::tick, emulator::fault_kind::lockup}) {
        SCOPED_TRACE(emulator::name_of(kind));
        emu::discovery_board board{*image};
        const board_coverage coverage{"emulated_board", *image, board};
        std::optional<emu::instant> reset_at;
        board.core().on_reset([&board, &reset_at](emu::reset_cause cause) {
            if (cause == emu::reset_cause::watchdog && !reset_at) {
                reset_at = board.core().now();
            }
        });
        emulator::inject(board, {{kind, 1000}});
        board.power_up();
        board.run_until(emu::milliseconds(2800));
        ASSERT_TRUE(reset_at) << "no watchdog reset";

        const std::vector<emu::panel_byte>& bytes = board.panel().bytes();
        const auto first = std::find_if(bytes.begin(), bytes.end(), [&](const emu::panel_byte& b) {
            return b.at >= *reset_at;
        });
        ASSERT_NE(first, bytes.end()) << "the panel was not set up again";
        EXPECT_FALSE(first->data);
        EXPECT_GE(first->at - *reset_at, emu::milliseconds(120));
        EXPECT_EQ(static_cast<std::size_t>(bytes.end() - first),
                  test_support::panel_set_up_sequence().size());
        EXPECT_TRUE(board.panel().shows_rgb_input(board.core().now()));
        EXPECT_TRUE(board.notes().all().empty()) << *board.notes().kinds().begin();
    }
}

}  // namespace
