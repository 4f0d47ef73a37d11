// An SWO capture turned back into the trace: captures built byte by byte as the ITM sends them
// (ARMv7-M appendix D4), holding the image's records (board/common/trace_records.hpp).
#include "capture_decoder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "board/common/trace_records.hpp"
#include "capture_builder.hpp"

namespace {

namespace records = board::trace_records;
using records::kind;
using swo_tests::at_switch;
using swo_tests::bytes;
using swo_tests::capture;

constexpr std::uint32_t power_on = 0x0E;  // RCC_CSR[31:24] after power-up: BOR, PIN, POR
constexpr std::uint32_t pin_reset = 0x04;
constexpr std::uint32_t watchdog_reset = 0x24;
constexpr std::uint32_t cycles_per_us = 180;

// The count at us microseconds since the reset, the switch at at_switch.
constexpr std::uint32_t count_at_us(std::uint64_t us) {
    return static_cast<std::uint32_t>(at_switch + (us - 1000) * cycles_per_us);
}

std::vector<std::string> lines_of(const bytes& in) {
    const auto result = swo::decode_capture(in);
    if (const auto* failed = std::get_if<swo::decode_error>(&result)) {
        ADD_FAILURE() << failed->reason;
        return {};
    }
    std::istringstream text{swo::trace_text(std::get<swo::decoded>(result))};
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::uint32_t line(stm32::device::gpio_point point) {
    return records::line_value(point);
}

TEST(CaptureDecoder, EachRecordBecomesItsTraceLineTimedFromTheResetAcrossTheClocksSwitch) {
    const bytes in = capture{}
                         .start(power_on)
                         .event(kind::line_clear, line(stm32::device::pd13), count_at_us(1500))
                         .event(kind::line_set, line(stm32::device::pg14), count_at_us(1501))
                         .event(kind::conversion, 4095, count_at_us(2000))
                         .text_record(kind::put, {12U | 34U << 16}, "120 mmHg", count_at_us(2500))
                         .event(kind::query, 1, count_at_us(2600))
                         .event(kind::press, 0, count_at_us(3000))
                         .event(kind::release, 0, count_at_us(3100))
                         .event(kind::safe_state, 0, count_at_us(4000))
                         .event(kind::fatal, 0, count_at_us(5000))
                         .text_record(kind::message, {}, "adc stuck", count_at_us(5003))
                         .out;
    EXPECT_EQ(lines_of(in), (std::vector<std::string>{
                                "1500 clear motor",
                                "1501 set red_led",
                                "2000 adc 4095",
                                "2500 put 12 34 \"120 mmHg\"",
                                "2600 query true",
                                "3000 press",
                                "3100 release",
                                "4000 clear solenoid_valve",
                                "4000 clear motor",
                                "4000 clear enable_a",
                                "4000 clear enable_b",
                                "5000 fatal",
                                "5000 clear solenoid_valve",
                                "5000 clear motor",
                                "5000 clear enable_a",
                                "5000 clear enable_b",
                                "5003 end",
                            }));
}

TEST(CaptureDecoder, TheCountsWrapsAreCountedAndEachLaterStartIsAResetThatTheTimesGoOnFrom) {
    // Three wraps of the 32-bit counter at 180 MHz, each record less than one wrap after the
    // one before: 71.6 s.
    constexpr std::uint64_t wrap_us = (std::uint64_t{1} << 32) / cycles_per_us;
    const bytes in = capture{}
                         .start(pin_reset)
                         .event(kind::conversion, 1, count_at_us(1000 + wrap_us / 2))
                         .event(kind::conversion, 2, count_at_us(1000 + wrap_us))
                         .event(kind::conversion, 3, count_at_us(1000 + 2 * wrap_us))
                         .event(kind::conversion, 4, count_at_us(1000 + 3 * wrap_us))
                         .start(watchdog_reset)
                         .event(kind::conversion, 5, count_at_us(2000))
                         .out;
    const std::int64_t last = 1000 + 3 * static_cast<std::int64_t>(wrap_us);
    EXPECT_EQ(lines_of(in), (std::vector<std::string>{
                                "0 reset pin",
                                std::to_string(1000 + wrap_us / 2) + " adc 1",
                                std::to_string(1000 + wrap_us) + " adc 2",
                                std::to_string(1000 + 2 * wrap_us) + " adc 3",
                                std::to_string(last) + " adc 4",
                                std::to_string(last) + " reset watchdog",
                                std::to_string(last + 2000) + " adc 5",
                                std::to_string(last + 2000) + " end",
                            }));
}

TEST(CaptureDecoder, SkipsWhatIsNotTheImagesRecordsAndSaysWhereRecordsWereLost) {
    const std::uint32_t conversion = records::header(kind::conversion, 7);
    const bytes in = capture{}
                         .raw({0, 0, 0, 0, 0, 0x80})  // synchronization
                         .start(power_on)
                         .packet(0x09, 0x41, 1)         // port 1, a byte
                         .packet(0x12, 0xBEEF, 2)       // port 2, a halfword
                         .packet(0x05, 0x20, 1)         // the DWT's event counter
                         .packet(0x47, 0x0800'1234, 4)  // the DWT's PC sample
                         .raw({0xC0, 0x85, 0x03})       // a local timestamp and its two bytes
                         .raw({0x08})                   // the stimulus port page
                         .event(kind::conversion, 1, count_at_us(2000))
                         // An overflow cuts a record: the rest of it is skipped.
                         .word(conversion)
                         .raw({0x70})  // overflow
                         .word(count_at_us(2100))
                         .event(kind::conversion, 2, count_at_us(2200))
                         // The image counted five records it had no room for.
                         .word(records::header(kind::dropped, 5))
                         .event(kind::conversion, 3, count_at_us(2300))
                         .out;
    EXPECT_EQ(lines_of(in), (std::vector<std::string>{
                                "2000 adc 1",
                                "2200 dropped 1",
                                "2200 adc 2",
                                "2300 dropped 5",
                                "2300 adc 3",
                                "2300 end",
                            }));
}

TEST(CaptureDecoder, RefusesWhatNoCaptureOfTheImageHolds) {
    struct bad_case {
        const char* name;
        bytes in;
        const char* reason;  // a part of it
    };
    const bad_case cases[] = {
        {"an empty file", {}, "empty"},
        // No start record: nothing of the image's.
        {"the stimulus port page alone", {0x08}, "no start record"},
        {"synchronization alone", capture{}.raw({0, 0, 0, 0, 0, 0x80}).out, "no start record"},
        {"overflows alone", capture{}.raw({0x70, 0x70}).out, "no start record"},
        {"a start cut short", capture{}.word(records::header(kind::start, power_on)).out,
         "no start record"},
        {"zeros that end no synchronization", capture{}.raw({0, 0, 0x80}).start(power_on).out,
         "garbage at byte 0"},
        {"a header no packet has", capture{}.start(power_on).raw({0x04}).out, "garbage"},
        {"a word that begins no record", capture{}.start(power_on).word(0x1234'5678).out,
         "garbage at byte 15"},
        {"a halfword on port 0", capture{}.start(power_on).packet(0x02, 7, 2).out, "garbage"},
        {"a put longer than the image's queue",
         capture{}.start(power_on).word(records::header(kind::put, records::max_value)).out,
         "garbage at byte 15: a record longer"},
        {"records before the start", capture{}.event(kind::conversion, 1, 100).start(power_on).out,
         "after the board's reset"},
    };
    for (const bad_case& c : cases) {
        const auto result = swo::decode_capture(c.in);
        const auto* failed = std::get_if<swo::decode_error>(&result);
        ASSERT_NE(failed, nullptr) << c.name;
        EXPECT_NE(failed->reason.find(c.reason), std::string::npos)
            << c.name << ": " << failed->reason;
    }
}

TEST(CaptureDecoder, ACaptureCutInAPacketOrARecordEndsWithTheRecordBeforeAndSaysWhere) {
    const bytes whole =
        capture{}.start(power_on).event(kind::conversion, 1, count_at_us(2000)).out;  // 25 bytes
    const std::pair<bytes, std::string> cases[] = {
        {capture{whole}.raw({0x03, 0x01, 0x02}).out, "inside a packet at byte 25 of 28"},
        {capture{whole}.raw({0xC0, 0x85}).out, "inside a packet at byte 25 of 27"},
        {capture{whole}.raw({0, 0, 0}).out, "inside a packet at byte 25 of 28"},
        {capture{whole}.word(records::header(kind::conversion, 2)).out,
         "inside a record at byte 25 of 30"},
        {capture{whole}.word(records::header(kind::conversion, 2)).raw({0x03, 0x01}).out,
         "inside a record at byte 25 of 32"},
    };
    for (const auto& [in, where] : cases) {
        const auto result = swo::decode_capture(in);
        ASSERT_TRUE(std::holds_alternative<swo::decoded>(result)) << where;
        const swo::decoded& trace = std::get<swo::decoded>(result);
        EXPECT_EQ(swo::trace_text(trace), "2000 adc 1\n2000 end\n") << where;
        ASSERT_EQ(trace.notes.size(), 2U) << where;
        EXPECT_NE(trace.notes[1].find(where), std::string::npos) << trace.notes[1];
    }
}

TEST(CaptureDecoder, ACaptureFedInPiecesOfAnySizeGivesTheSameTrace) {
    const bytes in = capture{}
                         .raw({0, 0, 0, 0, 0, 0, 0, 0x80})
                         .start(pin_reset)
                         .raw({0xC0, 0x85, 0x03})
                         .text_record(kind::put, {12U | 34U << 16}, "120 mmHg", count_at_us(2500))
                         .word(records::header(kind::dropped, 2))
                         .event(kind::fatal, 0, count_at_us(5000))
                         .text_record(kind::message, {}, "adc stuck", count_at_us(5003))
                         .out;
    const auto whole = swo::decode_capture(in);
    ASSERT_TRUE(std::holds_alternative<swo::decoded>(whole));
    const std::string expected = swo::trace_text(std::get<swo::decoded>(whole));
    EXPECT_EQ(std::get<swo::decoded>(whole).notes.back(), "fatal error at 5000 us: adc stuck");
    for (const std::size_t piece : {1U, 2U, 3U, 7U}) {
        swo::decoded got;
        swo::capture_decoder decoder{
            [&got](const scenario::event& e) { got.events.push_back(e); },
            [&got](const std::string& note) { got.notes.push_back(note); }};
        for (std::size_t at = 0; at < in.size(); at += piece) {
            ASSERT_FALSE(decoder.feed(std::span{in}.subspan(at, std::min(piece, in.size() - at))))
                << piece;
        }
        ASSERT_FALSE(decoder.finish());
        EXPECT_EQ(swo::trace_text(got), expected) << piece;
        EXPECT_EQ(got.notes, std::get<swo::decoded>(whole).notes) << piece;
    }
}

}  // namespace
