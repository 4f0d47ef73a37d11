// The live board's logic apart from any server: the address, the pacing, the checked request
// bodies, the event stream's readers and the state read from a run's events.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "live/chart_history.hpp"
#include "live/event_stream.hpp"
#include "live/pacer.hpp"
#include "live/request_head.hpp"
#include "live/requests.hpp"
#include "live/run_state.hpp"
#include "live/serve_address.hpp"

namespace {

using namespace std::chrono_literals;
using live::wall_time;

TEST(ServeAddress, TakesPortOrAddressAndPortAndRefusesTheRest) {
    struct case_ {
        const char* text;
        const char* host;  // nullptr: refused
        int port;
    };
    const case_ cases[] = {
        {"8080", "127.0.0.1", 8080},
        {"0", "127.0.0.1", 0},
        {"localhost:80", "127.0.0.1", 80},
        {"0.0.0.0:65535", "0.0.0.0", 65535},
        {"65536", nullptr, 0},
        {"-1", nullptr, 0},
        {"80x", nullptr, 0},
        {"", nullptr, 0},
        {"example.org:80", nullptr, 0},
        {"10.0.0:80", nullptr, 0},
        {":80", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        // Bound, the kernel allows these, but nothing can connect there.
        {"255.255.255.255:0", nullptr, 0},
        {"224.0.0.1:80", nullptr, 0},
        {"240.0.0.1:80", nullptr, 0},
        {"0.1.2.3:80", nullptr, 0},
        {"223.255.255.255:80", "223.255.255.255", 80},
    };
    for (const case_& c : cases) {
        const auto parsed = live::parse_serve_address(c.text);
        if (c.host == nullptr) {
            // A refusal comes back as a string. The loop then goes on to the next row, as there is
            // no host or port to compare.
            EXPECT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
            continue;
        }
        // Has to stop the test on failure, since std::get below would throw on the other
        // alternative.
        ASSERT_TRUE(std::holds_alternative<live::serve_address>(parsed)) << c.text;
        EXPECT_EQ(std::get<live::serve_address>(parsed).host, c.host) << c.text;
        EXPECT_EQ(std::get<live::serve_address>(parsed).port, c.port) << c.text;
    }
}

// The call to set ties a wall time to a board time, and target_us counts on from that pair. Here
// wall time 0 belongs to board time 7,000 us.
TEST(Pacer, LetsVirtualTimePassAtTheSpeedInWholeMilliseconds) {
    for (const live::speed s : {1, 2, 5, 10, 50}) {
        live::pacer pace{s};
        pace.set(s, wall_time{0}, 7'000);
        // 10.5 ms of wall time later the board may be 10.5 ms * s further, to the millisecond.
        const std::int64_t target = pace.target_us(10'500us, 7'000);
        // Multiplied by the speed before it is cut to milliseconds: at speed 5, 10,500 us become
        // 52,500, cut to 52,000, and the target is 59,000. Cutting first would lose the half
        // millisecond five times over and give 57,000.
        EXPECT_EQ(target, 7'000 + (10'500 * s) / 1000 * 1000) << s;
        EXPECT_EQ(target % 1000, 0) << s;
    }
}

// Speed 0 is the pause: ten seconds of wall time leave the target at the board's own time, and the
// measured pace is 0.
TEST(Pacer, PausedHoldsTheBoardAndMaxRunsOneSliceAhead) {
    live::pacer pace{0};
    pace.set(0, wall_time{0}, 3'000);
    EXPECT_EQ(pace.target_us(10s, 3'000), 3'000);
    EXPECT_EQ(pace.actual(), 0.0);
    pace.set(live::max_speed, 10s, 3'400);
    // The board stands at 3,400 us, yet the slice is added to 3,000: the target does not carry the
    // odd 400 us along.
    EXPECT_EQ(pace.target_us(10s, 3'400), 3'000 + live::pacer::max_speed_slice_us);
}

TEST(Pacer, ABoardThatFellBehindGoesOnFromWhereItIsInsteadOfRacing) {
    live::pacer pace{10};
    pace.set(10, wall_time{0}, 0);
    // The board took 2 s of wall time for what should have been 0.1 s: it is far behind.
    EXPECT_EQ(pace.target_us(2s, 1'000'000), 1'000'000);
    // Depends on the call before it, which tied wall time 2 s to board time 1,000,000 us. Another
    // 100 ms at speed 10 add 1,000,000 us. Counted from the first pair the target would be
    // 21,000,000, the race that the pacer avoids.
    EXPECT_EQ(pace.target_us(2s + 100ms, 1'000'000), 2'000'000);
}

TEST(Pacer, MeasuresThePaceReached) {
    live::pacer pace{2};
    pace.set(2, wall_time{0}, 0);
    for (std::int64_t k = 0; k <= 30; ++k) {
        // Each step is 50 ms of wall time and 100,000 us, or 100 ms, of board time: a pace of 2.
        // The steps are even, so the result may differ from 2 by rounding alone.
        pace.reached(k * 50ms, k * 100'000);
    }
    EXPECT_NEAR(pace.actual(), 2.0, 1e-9);
}

// Each row goes through parse_request, which gives either a command or a refusal with an HTTP
// status. An empty body is taken where the parameters have defaults, while misspelt or unexpected
// fields are refused rather than ignored. Values of the wrong type get 400, as do those out of
// range: a width of 3600000001 us is one microsecond more than an hour.
TEST(Requests, CheckedBodiesBecomeCommandsAndTheRestIsRefusedWithAReason) {
    struct case_ {
        const char* path;
        const char* body;
        int status;  // 0: taken
    };
    // One byte over the limit. It has to outlive the table, which keeps a pointer to its
    // characters.
    const std::string big(live::max_body_bytes + 1, ' ');
    const case_ cases[] = {
        {"/api/press", R"({"width_us": 5000})", 0},
        {"/api/press", "", 0},
        {"/api/press", R"({"hold": true})", 0},
        {"/api/press", R"({"hold": true, "width_us": 5})", 400},
        {"/api/press", R"({"width_us": 0})", 400},
        {"/api/press", R"({"width_us": 3600000001})", 400},
        {"/api/press", R"({"width_us": 1.5})", 400},
        {"/api/press", R"({"width_us": "5"})", 400},
        {"/api/press", R"({"width": 5})", 400},
        {"/api/press", R"([1])", 400},
        {"/api/press", R"({"width_us": )", 400},
        {"/api/pace", R"({"speed": 50})", 0},
        {"/api/pace", R"({"speed": "max"})", 0},
        {"/api/pace", R"({"speed": 3})", 400},
        {"/api/pace", R"({"speed": -1})", 400},
        {"/api/pace", R"({})", 400},
        {"/api/step", "", 0},
        {"/api/restart", "{}", 0},
        {"/api/restart", R"({"now": 1})", 400},
        {"/api/patient", R"({"systolic_mmhg": 140, "seed": 9})", 0},
        {"/api/patient", R"({"systolic_mmhg": 251})", 400},
        {"/api/patient", R"({"heart_rate_bpm": null})", 400},
        {"/api/patient", R"({"seed": -2})", 400},
        {"/api/patient", R"({})", 400},
        {"/api/fail", R"({"kind": "adc"})", 0},
        {"/api/fail", R"({"kind": 3})", 400},
        {"/api/state", "", 404},
        {"/api/press/", "", 404},
        {"/api/press", big.c_str(), 413},
    };
    for (const case_& c : cases) {
        const auto parsed = live::parse_request(c.path, c.body);
        const auto* refused = std::get_if<live::refused_request>(&parsed);
        // A taken request counts as status 0, so one comparison covers both outcomes: a refusal
        // that was not expected fails here just as a missing one does.
        EXPECT_EQ(refused != nullptr ? refused->status : 0, c.status) << c.path << " " << c.body;
        if (refused != nullptr) {
            EXPECT_FALSE(refused->reason.empty());
            EXPECT_EQ(refused->reason.find('\n'), std::string::npos);
        }
    }
    // An empty body stands for a press of the default width, 100,000 us.
    const auto press = live::parse_request("/api/press", "");
    EXPECT_EQ(std::get<live::press_command>(std::get<live::command>(press)).width_us, 100'000);
}

// Each head is either refused with a status or handed on, possibly rewritten. The rows cover heads
// that two readers could understand differently (repeated or conflicting lengths, folded lines, a
// space before the colon), Host and Origin values that do not name this server, and the lane that
// a taken request is sent to.
TEST(RequestHead, IsTakenOnlyWhenItReadsOneWayAndIsForThisServer) {
    struct case_ {
        std::string head;
        int status;                                     // 0: taken
        const char* handed = "";                        // in the head handed on
        const char* dropped = "";                       // not in it
        std::optional<live::lane> lane = std::nullopt;  // which workers answer it
    };
    const live::server_names names{8080, "0.0.0.0", "192.0.2.7"};
    const std::string host = "Host: 127.0.0.1:8080\r\n";
    // The Host line is already in, so get(host) makes a head with two of them, which is refused.
    // Extra lines bring their own line ends; the last one added here closes the head.
    const auto get = [&](const std::string& more) {
        return "GET /api/state HTTP/1.1\r\n" + host + more + "\r\n";
    };
    const auto post = [&](const std::string& more) {
        return "POST /api/pace HTTP/1.1\r\n" + host + more + "\r\n";
    };
    std::string many_headers;
    // With the Host line that get adds, this comes to one header line more than the limit, hence
    // the 431.
    for (std::size_t k = 0; k < live::max_header_lines; ++k) {
        many_headers += "X-" + std::to_string(k) + ": 1\r\n";
    }
    const case_ cases[] = {
        {get(""), 0, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", "",
         live::lane::run},
        {"GET /api/events?page HTTP/1.1\r\n" + host + "\r\n", 0, "", "", live::lane::events},
        {"GET /api/trace.txt HTTP/1.1\r\n" + host + "\r\n", 0, "", "", live::lane::files},
        {"GET / HTTP/1.0\nHost: localhost:8080\n\n", 0, "", "", live::lane::files},
        {"GET / HTTP/1.1\r\nHost: 192.0.2.7:8080\r\n\r\n", 0},  // the connection's own address
        {"GET / HTTP/1.1\r\nHost: 203.0.113.9:8080\r\n\r\n", 403},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1:80\r\n\r\n", 403},
        {"GET / HTTP/1.1\r\n\r\n", 400},
        {get(host), 400},
        // A POST without a body: no parameters.
        {post(""), 0, "Content-Length: 0\r\n", "", live::lane::run},
        {post("Content-Length: 12\r\nContent-Length: 2\r\n"), 400},
        {post("Content-Length: -5\r\n"), 400},
        {post("Content-Length: 1e3\r\n"), 400},
        {post("Content-Length: 1025\r\n"), 413},
        {post("Content-Length: 99999999999999999999999\r\n"), 400},
        {post("Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"), 400},
        {post("Transfer-Encoding: gzip\r\n"), 501},
        {post("Transfer-Encoding: chunked\r\n"), 0, "chunked", "Content-Length"},
        {post("Content-Encoding: br\r\nContent-Length: 3\r\n"), 415},
        {post("Content-Encoding: identity\r\nContent-Length: 3\r\n"), 415},
        {get("nocolon\r\n"), 400},
        {get("X-A : 1\r\n"), 400},
        {get(" folded\r\n"), 400},
        {get("X-A: a\x01b\r\n"), 400},
        {get(many_headers), 431},
        {get("Range: bytes=0-,0-,0-\r\nIf-Range: x\r\n"), 0, "", "ange"},
        {"GET /index.html%00.txt HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET /a b HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET http://127.0.0.1:8080/ HTTP/1.1\r\n" + host + "\r\n", 400},
        {"GET / HTTP/2\r\n" + host + "\r\n", 400},
        {"DELETE /api/state HTTP/1.1\r\n" + host + "\r\n", 404},
        {"BREW /pot HTTP/1.1\r\n" + host + "\r\n", 404},
        {get("Sec-Fetch-Site: cross-site\r\n"), 403},
        {get("Sec-Fetch-Site: same-site\r\n"), 403},
        {get("Sec-Fetch-Site: same-origin\r\n"), 0},
        {get("Sec-Fetch-Site: none\r\n"), 0},
        {"GET /live.js HTTP/1.1\r\n" + host + "Sec-Fetch-Site: cross-site\r\n\r\n", 0},
        {post("Origin: http://attacker.example\r\n"), 403},
        {post("Origin: http://localhost:8080\r\n"), 0},
    };
    for (const case_& c : cases) {
        const auto checked = live::check_head(c.head, names);
        if (c.status != 0) {
            ASSERT_TRUE(std::holds_alternative<live::head_refusal>(checked)) << c.head;
            const auto& refused = std::get<live::head_refusal>(checked);
            EXPECT_EQ(refused.status, c.status) << c.head << refused.reason;
            EXPECT_FALSE(refused.reason.empty());
            EXPECT_EQ(refused.reason.find('\n'), std::string::npos);
            continue;
        }
        // The message reads the refusal, which exists just when this check fails; gtest evaluates
        // the streamed part in that case alone.
        ASSERT_TRUE(std::holds_alternative<live::taken_head>(checked))
            << c.head << std::get<live::head_refusal>(checked).reason;
        const std::string& handed = std::get<live::taken_head>(checked).head;
        // Rows that expect nothing in particular have an empty text here, which find reports at
        // position 0, so they pass.
        EXPECT_NE(handed.find(c.handed), std::string::npos) << handed;
        // An empty text would be found in every head and fail the row, so it is skipped. The row
        // with "ange" covers Range and If-Range at once, whatever the case of the R.
        if (*c.dropped != '\0') {
            EXPECT_EQ(handed.find(c.dropped), std::string::npos) << handed;
        }
        // Holds for the row with bare line feeds too: the head handed on has proper line ends even
        // if the one received had not.
        EXPECT_TRUE(handed.ends_with("\r\n\r\n")) << handed;
        if (c.lane) {
            EXPECT_EQ(std::get<live::taken_head>(checked).lane, *c.lane) << c.head;
        }
    }
}

// The scan looks for the empty line that ends a head and says whether to read on, to take it or to
// give up. Giving up also tells an overlong request line from too many bytes of headers.
TEST(RequestHead, EndsAtItsEmptyLineAndIsBoundedWithoutOne) {
    using state = live::head_scan::state;
    EXPECT_EQ(live::scan_head("GET / HTTP/1.1\r\nHost: a").found, state::incomplete);
    const auto whole = live::scan_head("GET / HTTP/1.1\r\nHost: a:1\r\n\r\n{body}");
    EXPECT_EQ(whole.found, state::complete);
    EXPECT_EQ(whole.length, 29u);
    // 9,005 bytes without a line end: the request line itself is what grew too long.
    const auto long_target = live::scan_head("GET /" + std::string(9000, 'a'));
    EXPECT_EQ(long_target.found, state::too_large);
    EXPECT_TRUE(long_target.request_line_too_long);
    std::string many = "GET / HTTP/1.1\r\n";
    // Adds lines of 105 bytes until the limit is passed, with no empty line. The request line
    // stays short, so its flag must stay false.
    while (many.size() <= live::max_head_bytes) {
        many += "X: " + std::string(100, 'b') + "\r\n";
    }
    const auto large = live::scan_head(many);
    EXPECT_EQ(large.found, state::too_large);
    EXPECT_FALSE(large.request_line_too_long);
}

TEST(ChartHistory, KeepsTheWholeRunBoundedByHalvingALongSeries) {
    live::chart_history history;
    // Three times the limit makes the pressure series pass it and be thinned, while the readings,
    // one for each batch of 1000, stay far fewer.
    const std::size_t added = 3 * live::chart_history::max_points;
    for (std::size_t k = 0; k < added; k += 1000) {
        nlohmann::json points = {{"pressure", nlohmann::json::array()},
                                 {"readings", {{static_cast<std::int64_t>(k), 1.0}}},
                                 {"samples", nlohmann::json::array()}};
        for (std::size_t j = k; j < k + 1000; ++j) {
            // Points are pairs of a time in microseconds and a value. At 50,000 us apart a batch
            // spans 50 s; the cast comes first so that the product is formed in 64 bits.
            points["pressure"].push_back({static_cast<std::int64_t>(j) * 50'000, 80.0});
        }
        history.add(points);
    }
    const nlohmann::json kept = history.to_json();
    EXPECT_LE(kept["pressure"].size(), live::chart_history::max_points);
    // Halving leaves about half the limit, so a quarter is a loose lower bound that still catches
    // a history that throws away too much.
    EXPECT_GT(kept["pressure"].size(), live::chart_history::max_points / 4);
    // From the run's start to near its end, in order.
    EXPECT_EQ(kept["pressure"].front()[0], 0);
    // The newest point kept has to come from the last batch, so thinning may not cut off the end
    // of the run.
    EXPECT_GT(kept["pressure"].back()[0].get<std::int64_t>(),
              static_cast<std::int64_t>(added - 1000) * 50'000);
    EXPECT_EQ(kept["readings"].size(), added / 1000);  // short series are kept whole
    history.clear();
    EXPECT_TRUE(history.to_json()["pressure"].empty());
}

// Both kinds of reader, with page events or without, count towards the same limit of two. A place
// belongs to the handle that open returns and is given back when the handle is destroyed; a null
// handle means that the stream is full.
TEST(EventStream, OpensABoundedNumberOfReadersAndFreesTheirPlaceWhenTheyGo) {
    live::event_stream stream{2, 1024};
    auto first = stream.open(false);
    auto second = stream.open(true);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(stream.open(false), nullptr);
    second.reset();
    EXPECT_NE(stream.open(false), nullptr);
}

// Both readers get the same events, but just one takes them. What waits for a reader is bounded at
// 256 bytes, and passing that drops the reader instead of holding up the publisher.
TEST(EventStream, DropsASlowReaderWithoutWaitingAndKeepsTheOthers) {
    live::event_stream stream{2, 256};
    auto slow = stream.open(true);
    auto quick = stream.open(true);
    std::string events;
    std::string taken;
    // A round sends 22 bytes of trace line and 23 of page event. At 45 bytes a round, a reader
    // that takes nothing is past 256 in the sixth, well before the fortieth.
    for (int k = 0; k < 40; ++k) {
        events.clear();
        live::event_stream::append_line(events, "1000 set motor");
        stream.publish_lines(events);
        stream.publish_page_event("state", "{}");
        ASSERT_TRUE(quick->take(taken, 0ms));
        EXPECT_NE(taken.find("data: 1000 set motor\n\n"), std::string::npos);
        EXPECT_NE(taken.find("event: state\ndata: {}\n\n"), std::string::npos);
    }
    EXPECT_FALSE(slow->take(taken, 0ms));  // overflowed long ago: dropped
    // Its connection ends and frees its place. Page events go only to readers that asked.
    slow.reset();
    auto lines_reader = stream.open(false);
    stream.publish_page_event("screen", "AAAA");
    // True with an empty text means that the reader is still connected and nothing came for it;
    // false is kept for a reader that has been dropped or closed. The text of the earlier take is
    // replaced, not added to.
    ASSERT_TRUE(lines_reader->take(taken, 0ms));
    EXPECT_TRUE(taken.empty());
}

TEST(EventStream, AWaitingReaderWakesForAnEventAndEndsWhenTheStreamCloses) {
    live::event_stream stream{1, 1024};
    auto reader = stream.open(false);
    std::string taken;
    std::thread publisher{[&stream] {
        // Gives the reader time to be waiting already when the event arrives, so that the wake-up
        // is what gets tested.
        std::this_thread::sleep_for(20ms);
        std::string events;
        live::event_stream::append_line(events, "5 press");
        stream.publish_lines(events);
    }};
    // An EXPECT and not an ASSERT: leaving the test here would destroy a thread that has not been
    // joined, which ends the process. The 5 s merely bound the wait if the wake-up fails.
    EXPECT_TRUE(reader->take(taken, 5s));
    publisher.join();
    EXPECT_EQ(taken, "data: 5 press\n\n");
    stream.close_all();
    EXPECT_FALSE(reader->take(taken, 5s));
}

// Puts a time in milliseconds on an event, in the kernel's ticks. The event comes by value, so
// callers can write it out in place.
scenario::event at_ms(std::int64_t ms, scenario::event e) {
    e.time = static_cast<kernel::clock_reading>(ms) * kernel::ticks_per_millisecond;
    return e;
}

// Feeds one measurement's events in order and checks the state before and after the valve opens.
// The four lines set at 210 ms begin the inflation, pd12 set again at 15,000 ms the settling, the
// first reading put at the top the recording, and the first korot line the listing.
TEST(RunState, FollowsAMeasurementThroughItsPhasesFromItsEvents) {
    using scenario::event_kind;
    using namespace stm32::device;
    live::run_state state;
    const auto lines = [](event_kind kind) {
        std::vector<scenario::event> all;
        for (const gpio_point p : {pd12, pd13, pd14, pd15}) {
            all.push_back({.kind = kind, .point = p});
        }
        return all;
    };
    std::vector<scenario::event> run{
        at_ms(100, {.kind = event_kind::adc_read, .value = 2048}),
        at_ms(200, {.kind = event_kind::query, .value = 1}),
    };
    for (const auto& e : lines(event_kind::line_set)) {
        run.push_back(at_ms(210, e));
    }
    run.push_back(at_ms(15'000, {.kind = event_kind::line_cleared, .point = pd13}));
    run.push_back(at_ms(15'000, {.kind = event_kind::line_set, .point = pd12}));  // the fifth
    run.push_back(at_ms(15'200, {.kind = event_kind::put, .y = 0, .text = "170 mmHg"}));
    run.push_back(at_ms(30'000, {.kind = event_kind::put, .y = 50, .text = "118 mmHg-korot"}));
    run.push_back(at_ms(30'001, {.kind = event_kind::put, .y = 74, .text = "84 mmHg-korot"}));
    ASSERT_EQ(state.phase(), "idle");
    for (const auto& e : run) {
        state.on_event(e);
    }
    // A copy of the state at this moment, so it has to be fetched again after the next event.
    nlohmann::json j = state.to_json();
    EXPECT_EQ(j["phase"], "listing");
    EXPECT_EQ(j["reading_mmhg"], 120);  // count 2048 on the sensor's scale
    // The numbers are read from the texts put at y 50 and 74. The one at y 0 is a reading and does
    // not belong to the list.
    EXPECT_EQ(j["listed"], nlohmann::json::array({118, 84}));
    EXPECT_EQ(j["lines"]["solenoid_valve"], true);
    EXPECT_EQ(j["lines"]["motor"], false);
    // Everything is listed, but pd12 is still set: the measurement counts as done when that line
    // is cleared, as the next event does.
    EXPECT_FALSE(j["measured"]);
    state.on_event(at_ms(30'100, {.kind = event_kind::line_cleared, .point = pd12}));
    j = state.to_json();
    EXPECT_EQ(j["phase"], "idle");
    EXPECT_TRUE(j["measured"]);
    std::vector<std::string> names;
    for (const auto& span : j["phases"]) {
        names.push_back(span["name"]);
        // Back in idle no phase is left open, the listing included.
        EXPECT_FALSE(span["to_us"].is_null());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"inflation", "settling", "recording", "listing"}));
    EXPECT_EQ(j["phases"][1]["from_us"], 15'000'000);
    const nlohmann::json points = state.take_chart_points();
    // The reading put at 15,200 ms is the one sample, in microseconds; the korot lines add none.
    EXPECT_EQ(points["samples"], nlohmann::json::parse("[[15200000, 170]]"));
    // Taking the points empties them, so a second take without new events gives null.
    EXPECT_TRUE(state.take_chart_points().is_null());
}

// Opens the valve in each of three phases and checks that the phase goes back to idle from all of
// them, while measured becomes true just where a reading had been put first.
TEST(RunState, AMeasurementIsCompleteWhenTheValveOpensAfterItsRecordingListedOrNot) {
    using scenario::event_kind;
    using namespace stm32::device;
    struct case_ {
        const char* opened_in;
        std::vector<scenario::event> before_opening;
        bool measured;
    };
    const case_ cases[] = {
        {"settling", {}, false},
        {"recording", {{.kind = event_kind::put, .y = 0, .text = "170 mmHg"}}, true},
        {"listing",
         {{.kind = event_kind::put, .y = 0, .text = "170 mmHg"},
          {.kind = event_kind::put, .y = 50, .text = "118 mmHg-korot"}},
         true},
    };
    for (const case_& c : cases) {
        live::run_state state;
        state.on_event({.kind = event_kind::query, .value = 1});
        // pd12 comes twice: the first four sets begin the inflation, and the repeated one moves on
        // to settling without any clearing between.
        for (const gpio_point p : {pd12, pd13, pd14, pd15, pd12}) {  // the fifth set: settling
            state.on_event({.kind = event_kind::line_set, .point = p});
        }
        for (const scenario::event& e : c.before_opening) {
            state.on_event(e);
        }
        // Makes sure that the events led to the phase the row names; otherwise the checks after
        // the opening would test another case.
        ASSERT_EQ(state.phase(), c.opened_in);
        state.on_event({.kind = event_kind::line_cleared, .point = pd12});
        EXPECT_EQ(state.phase(), "idle") << c.opened_in;
        EXPECT_EQ(state.to_json()["measured"], c.measured) << c.opened_in;
    }
}

// The fatal event sets the phase and keeps its text, while the lamp follows its own line, pg14,
// which has to be set by a separate event.
TEST(RunState, AFatalErrorAndAResetShowOnTheLampsAndThePhase) {
    using scenario::event_kind;
    live::run_state state;
    state.on_event({.kind = event_kind::line_set, .point = stm32::device::pg14});
    state.on_event({.kind = event_kind::fatal, .text = "conversion did not end"});
    nlohmann::json j = state.to_json();
    EXPECT_EQ(j["phase"], "fault");
    EXPECT_EQ(j["fatal"], "conversion did not end");
    EXPECT_EQ(j["leds"]["red_led"], true);
    // No event clears pg14: the reset itself has to put the lamp out, as well as record its cause.
    state.on_event({.kind = event_kind::reset, .text = "watchdog"});
    j = state.to_json();
    EXPECT_EQ(j["leds"]["red_led"], false);
    EXPECT_EQ(j["reset_cause"], "watchdog");
}

}  // namespace
