// The ILI9341 (data sheet 8.2, 8.3, 15.4): it shows its RGB input only once F6h selects the RGB
// interface (third parameter: RM 1, DM 01), it is out of sleep (11h) and its display is on
// (29h); it takes no command within 5 ms of a reset (NRST or 01h) or of sleep out.
#include "board/ili9341.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "chip/complaints.hpp"

namespace {

using emu::milliseconds;

struct sent_byte {
    std::uint8_t value;
    bool data;
};
constexpr sent_byte command(std::uint8_t code) {
    return {code, false};
}
constexpr sent_byte parameter(std::uint8_t value) {
    return {value, true};
}

TEST(Ili9341, ShowsItsRgbInputOnlyInRgbModeOutOfSleepWithTheDisplayOn) {
    const std::vector<sent_byte> rgb_mode{command(0xF6), parameter(0x01), parameter(0x00),
                                          parameter(0x06)};
    const std::vector<sent_byte> internal_mode{command(0xF6), parameter(0x01), parameter(0x00),
                                               parameter(0x02)};
    const std::vector<sent_byte> sleep_out{command(0x11)};
    const std::vector<sent_byte> display_on{command(0x29)};
    const std::vector<sent_byte> display_off{command(0x28)};
    struct mode_case {
        const char* name;
        std::vector<std::vector<sent_byte>> commands;
        bool shows;
    };
    const mode_case cases[] = {
        {"RGB mode, sleep out, display on", {rgb_mode, sleep_out, display_on}, true},
        {"in another order", {display_on, sleep_out, rgb_mode}, true},
        {"without F6h", {sleep_out, display_on}, false},
        {"RGB interface but memory from the MCU", {internal_mode, sleep_out, display_on}, false},
        {"still asleep", {rgb_mode, display_on}, false},
        {"display off", {rgb_mode, sleep_out, display_on, display_off}, false},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::complaints notes;
        emu::ili9341 panel{notes};
        panel.reset(0);
        emu::instant t = milliseconds(10);
        for (const auto& sequence : c.commands) {
            for (const sent_byte& b : sequence) {
                panel.receive(b.value, b.data, t);
            }
            t += milliseconds(10);
        }
        EXPECT_EQ(panel.shows_rgb_input(), c.shows);
        EXPECT_TRUE(notes.all().empty());
    }
}

TEST(Ili9341, ACommandWithinFiveMillisecondsOfAResetOrSleepOutIsAComplaint) {
    struct timing_case {
        const char* name;
        int before;        // a command sent 10 ms after the reset, or -1 for none
        emu::duration at;  // when the next command comes, after the reset
        bool complaint;
    };
    const timing_case cases[] = {
        {"5 ms after the reset", -1, milliseconds(5), false},
        {"just before 5 ms after the reset", -1, milliseconds(5) - 1, true},
        {"5 ms after a software reset", 0x01, milliseconds(15), false},
        {"just before 5 ms after a software reset", 0x01, milliseconds(15) - 1, true},
        {"5 ms after sleep out", 0x11, milliseconds(15), false},
        {"just before 5 ms after sleep out", 0x11, milliseconds(15) - 1, true},
    };
    for (const timing_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::complaints notes;
        emu::ili9341 panel{notes};
        const emu::instant reset_at = milliseconds(100);
        panel.reset(reset_at);
        if (c.before >= 0) {
            panel.receive(static_cast<std::uint8_t>(c.before), false, reset_at + milliseconds(10));
            ASSERT_TRUE(notes.all().empty());
        }
        panel.receive(0x2C, false, reset_at + c.at);
        EXPECT_EQ(!notes.all().empty(), c.complaint);
    }
}

}  // namespace
