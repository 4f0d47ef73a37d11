// The ILI9341 (data sheet 7.1.8 .. 7.1.11, 7.2, 8.2, 8.3, 15.4, 18.3.4): its 4-line serial
// interface takes SPI mode 0, MSB first, bytes, a write clock of 10 MHz at most, CSX low and D/CX
// steady through each byte, D/CX taken at the byte's last bit; it takes no command within 5 ms of
// a reset in sleep-in mode, 120 ms of one in sleep-out mode, 5 ms of Sleep Out, Sleep In or a
// software reset, and it waits 120 ms between Sleep In and Sleep Out and after a reset before
// Sleep Out; it shows its RGB input 120 ms after Sleep Out with the display on, set up for the
// board's 18 RGB lines in DE mode.
#include "board/ili9341.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "board/level_history.hpp"
#include "chip/complaints.hpp"
#include "chip/spi_frame.hpp"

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

std::set<std::string> only(const char* complaint) {
    return complaint == nullptr ? std::set<std::string>{} : std::set<std::string>{complaint};
}

TEST(Ili9341, TakesOnlyModeZeroMsbFirstBytesAtTenMegahertzWithCsxLowAndDcxSteady) {
    // A byte sent at 10 ms, long after the reset: 5.625 MHz (128 units a bit), 0x2C a command.
    constexpr emu::instant t0 = milliseconds(10);
    constexpr emu::duration bit = 128;
    struct change {
        emu::duration after_start;  // may lie past the end
        bool level;
    };
    struct link_case {
        const char* name;
        emu::spi_frame frame;
        std::vector<change> csx;  // from low just before the frame
        std::vector<change> dcx;  // from low (a command)
        const char* complaint;
        std::vector<sent_byte> taken;
    };
    const auto frame = [](std::uint16_t value, emu::duration bit_time, bool cpol = false,
                          bool cpha = false, bool lsb_first = false, unsigned bits = 8) {
        return emu::spi_frame{.value = value,
                              .bits = bits,
                              .lsb_first = lsb_first,
                              .cpol = cpol,
                              .cpha = cpha,
                              .start = t0,
                              .bit_time = bit_time};
    };
    const link_case cases[] = {
        {"mode 0, MSB first, a byte", frame(0x2C, bit), {}, {}, nullptr, {command(0x2C)}},
        {"at 10 MHz exactly", frame(0x2C, 72), {}, {}, nullptr, {command(0x2C)}},
        // Mode 1 and 2 raise SCL just as SDA changes: nothing is taken.
        {"mode 1",
         frame(0x2C, bit, false, true),
         {},
         {},
         "ILI9341 byte sent in SPI mode 1; it takes mode 0",
         {}},
        {"mode 2",
         frame(0x2C, bit, true, false),
         {},
         {},
         "ILI9341 byte sent in SPI mode 2; it takes mode 0",
         {}},
        {"mode 3",
         frame(0x2C, bit, true, true),
         {},
         {},
         "ILI9341 byte sent in SPI mode 3; it takes mode 0",
         {command(0x2C)}},
        // 0010'1100 read back to front.
        {"LSB first",
         frame(0x2C, bit, false, false, true),
         {},
         {},
         "ILI9341 byte sent LSB first",
         {command(0x34)}},
        {"a 16-bit frame",
         frame(0x2C00, bit, false, false, false, 16),
         {},
         {},
         "ILI9341 byte sent in a 16-bit SPI frame; it takes each as two bytes",
         {command(0x2C), command(0x00)}},
        {"45 MHz", frame(0x2C, 16), {}, {}, "ILI9341 write clock above 10 MHz", {}},
        // The bits before the rise are dropped; five are left, not a byte.
        {"CSX raised during the byte",
         frame(0x2C, bit),
         {{2 * bit, true}, {3 * bit, false}},
         {},
         "ILI9341 chip select (CSX) not low through a byte",
         {}},
        {"CSX raised just after the last rising edge",
         frame(0x2C, bit),
         {{7 * bit + bit / 2 + 1, true}},
         {},
         "ILI9341 chip select (CSX) not low through a byte",
         {command(0x2C)}},
        {"CSX raised at the frame's last edge",
         frame(0x2C, bit),
         {{8 * bit, true}},
         {},
         nullptr,
         {command(0x2C)}},
        // D/CX counts at D0: the command becomes data.
        {"D/CX raised before the last bit",
         frame(0x2C, bit),
         {},
         {{3 * bit, true}},
         "ILI9341 D/CX changed during a byte",
         {parameter(0x2C)}},
        {"D/CX raised at the frame's last edge",
         frame(0x2C, bit),
         {},
         {{8 * bit, true}},
         nullptr,
         {command(0x2C)}},
    };
    for (const link_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::complaints notes;
        emu::ili9341 panel{notes};
        panel.reset(0);
        emu::level_history csx{true};
        csx.record(t0 - 1000, false);
        for (const change& x : c.csx) {
            csx.record(t0 + x.after_start, x.level);
        }
        emu::level_history dcx{false};
        for (const change& x : c.dcx) {
            dcx.record(t0 + x.after_start, x.level);
        }
        csx.record(t0 + 20 * bit, true);
        panel.receive(c.frame, csx, dcx);
        EXPECT_EQ(notes.kinds(), only(c.complaint));
        ASSERT_EQ(panel.bytes().size(), c.taken.size());
        for (std::size_t k = 0; k < c.taken.size(); ++k) {
            EXPECT_EQ(panel.bytes()[k].value, c.taken[k].value) << "byte " << k;
            EXPECT_EQ(panel.bytes()[k].data, c.taken[k].data) << "byte " << k;
        }
    }
}

TEST(Ili9341, EachCommandComesNoSoonerThanItsResetSleepOrSoftwareResetAllows) {
    // Steps after power-up at 0; the last one is checked at its earliest (no complaint) and one
    // unit sooner (the complaint).
    constexpr int nrst = -1;
    struct step {
        emu::duration at;
        int code;  // or nrst
    };
    struct timing_case {
        const char* name;
        std::vector<step> steps;
        const char* complaint;
    };
    const auto ms = [](std::uint64_t n) { return milliseconds(n); };
    const timing_case cases[] = {
        {"a command after power-up", {{ms(5), 0x2C}}, "ILI9341 command within 5 ms of its reset"},
        {"a command after a reset in sleep-out mode",
         {{ms(120), 0x11}, {ms(200), nrst}, {ms(320), 0x2C}},
         "ILI9341 command within 120 ms of its reset in sleep-out mode"},
        {"a command after a reset while Sleep In still takes effect",
         {{ms(120), 0x11}, {ms(240), 0x10}, {ms(300), nrst}, {ms(420), 0x2C}},
         "ILI9341 command within 120 ms of its reset in sleep-out mode"},
        {"a command after a reset in sleep-in mode again",
         {{ms(120), 0x11}, {ms(240), 0x10}, {ms(400), nrst}, {ms(405), 0x2C}},
         "ILI9341 command within 5 ms of its reset"},
        {"Sleep Out after a reset",
         {{ms(120), 0x11}},
         "ILI9341 sleep out within 120 ms of its reset"},
        {"a command after Sleep Out",
         {{ms(120), 0x11}, {ms(125), 0x2C}},
         "ILI9341 command within 5 ms of sleep out"},
        {"Sleep In after Sleep Out",
         {{ms(120), 0x11}, {ms(240), 0x10}},
         "ILI9341 sleep in within 120 ms of sleep out"},
        {"a command after Sleep In",
         {{ms(120), 0x11}, {ms(240), 0x10}, {ms(245), 0x2C}},
         "ILI9341 command within 5 ms of sleep in"},
        {"Sleep Out after Sleep In",
         {{ms(120), 0x11}, {ms(240), 0x10}, {ms(360), 0x11}},
         "ILI9341 sleep out within 120 ms of sleep in"},
        {"a command after a software reset",
         {{ms(10), 0x01}, {ms(15), 0x2C}},
         "ILI9341 command within 5 ms of a software reset"},
        {"a software reset after Sleep Out",
         {{ms(120), 0x11}, {ms(240), 0x01}},
         "ILI9341 software reset within 120 ms of sleep out"},
        {"Sleep Out after a software reset in sleep-out mode",
         {{ms(120), 0x11}, {ms(240), 0x01}, {ms(360), 0x11}},
         "ILI9341 sleep out within 120 ms of a software reset in sleep-out mode"},
    };
    for (const timing_case& c : cases) {
        for (const emu::duration early : {emu::duration{0}, emu::duration{1}}) {
            SCOPED_TRACE(std::string{c.name} + (early == 0 ? ", at its earliest" : ", too soon"));
            emu::complaints notes;
            emu::ili9341 panel{notes};
            panel.reset(0);
            for (std::size_t k = 0; k < c.steps.size(); ++k) {
                const bool last = k + 1 == c.steps.size();
                const emu::instant at = c.steps[k].at - (last ? early : 0);
                if (c.steps[k].code == nrst) {
                    panel.reset(at);
                } else {
                    panel.take(static_cast<std::uint8_t>(c.steps[k].code), false, at);
                }
                if (!last) {
                    ASSERT_TRUE(notes.all().empty()) << *notes.kinds().begin();
                }
            }
            EXPECT_EQ(notes.kinds(), only(early == 0 ? nullptr : c.complaint));
        }
    }
}

TEST(Ili9341, ShowsItsRgbInputOnlySetUpForTheBoardsWiringAndComplainsOnceThePictureCounts) {
    const std::vector<sent_byte> rgb_mode{command(0xF6), parameter(0x01), parameter(0x00),
                                          parameter(0x06)};
    const std::vector<sent_byte> sleep_out{command(0x11)};
    const std::vector<sent_byte> display_on{command(0x29)};
    const std::vector<sent_byte> display_off{command(0x28)};
    const auto interface_3 = [](std::uint8_t third) {
        return std::vector<sent_byte>{command(0xF6), parameter(0x01), parameter(0x00),
                                      parameter(third)};
    };
    const auto one = [](std::uint8_t code, std::uint8_t value) {
        return std::vector<sent_byte>{command(code), parameter(value)};
    };
    struct picture_case {
        const char* name;
        std::vector<std::vector<sent_byte>> sequences;  // 10 ms apart
        bool shows;
        const char* complaint;
    };
    const picture_case cases[] = {
        {"RGB mode, sleep out, display on", {rgb_mode, sleep_out, display_on}, true, nullptr},
        // Within 120 ms of Sleep Out nothing shows yet.
        {"display on before the RGB mode", {display_on, sleep_out, rgb_mode}, true, nullptr},
        {"B0h C2 as the image sends it",
         {one(0xB0, 0xC2), rgb_mode, sleep_out, display_on},
         true,
         nullptr},
        {"still asleep", {rgb_mode, display_on}, false, nullptr},
        {"display off", {rgb_mode, sleep_out, display_on, display_off}, false, nullptr},
        {"the memory from the MCU",
         {interface_3(0x02), sleep_out, display_on},
         false,
         "ILI9341 shows a picture without its RGB input (F6h DM 01, RM 1)"},
        {"the RGB interface for display only",
         {interface_3(0x04), sleep_out, display_on},
         false,
         "ILI9341 shows a picture without its RGB input (F6h DM 01, RM 1)"},
        {"without F6h",
         {sleep_out, display_on},
         false,
         "ILI9341 shows a picture without its RGB input (F6h DM 01, RM 1)"},
        {"SYNC mode",
         {one(0xB0, 0x60), rgb_mode, sleep_out, display_on},
         false,
         "ILI9341 shows its RGB input outside DE mode (B0h RCM 10)"},
        {"three transfers a pixel",
         {interface_3(0x07), sleep_out, display_on},
         false,
         "ILI9341 takes 6-bit RGB input, three transfers a pixel (F6h RIM 1), from the board's 18 "
         "lines"},
        {"16 bits a pixel",
         {one(0x3A, 0x55), rgb_mode, sleep_out, display_on},
         false,
         "ILI9341 takes 16-bit RGB input (3Ah DPI 101), leaving two of the board's 18 lines"},
        // A software reset keeps the pixel format (8.2.33).
        {"16 bits a pixel through a software reset",
         {one(0x3A, 0x55), {command(0x01)}, rgb_mode, sleep_out, display_on},
         false,
         "ILI9341 takes 16-bit RGB input (3Ah DPI 101), leaving two of the board's 18 lines"},
        {"a reserved pixel format",
         {one(0x3A, 0x06), rgb_mode, sleep_out, display_on},
         false,
         "ILI9341 takes RGB input in a reserved pixel format (3Ah DPI)"},
    };
    for (const picture_case& c : cases) {
        SCOPED_TRACE(c.name);
        emu::complaints notes;
        emu::ili9341 panel{notes};
        panel.reset(0);
        emu::instant t = milliseconds(120);
        emu::instant sleep_out_at = 0;
        for (const auto& sequence : c.sequences) {
            for (const sent_byte& b : sequence) {
                panel.take(b.value, b.data, t);
                if (b.value == 0x11 && !b.data) {
                    sleep_out_at = t;
                }
            }
            t += milliseconds(10);
        }
        if (sleep_out_at != 0) {
            EXPECT_FALSE(panel.shows_rgb_input(sleep_out_at + milliseconds(120) - 1));
        }
        const emu::instant later = t + milliseconds(200);
        panel.check_picture(later);
        EXPECT_EQ(panel.shows_rgb_input(later), c.shows);
        EXPECT_EQ(notes.kinds(), only(c.complaint));
    }
}

}  // namespace
