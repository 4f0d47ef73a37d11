#include "core/event_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using emu::event_queue;
using emu::instant;

TEST(EventQueue, RunsDueEventsInTimeOrderTiesInTheOrderScheduled) {
    event_queue events;
    std::vector<int> ran;
    const auto record = [&ran](int id) { return [&ran, id](instant) { ran.push_back(id); }; };
    events.schedule(30, record(3));
    events.schedule(10, record(1));
    events.schedule(20, record(21));
    events.schedule(20, record(22));
    events.schedule(40, record(4));
    EXPECT_EQ(events.next_time(), 10U);

    events.run_due(30);
    EXPECT_EQ(ran, (std::vector<int>{1, 21, 22, 3}));
    EXPECT_EQ(events.next_time(), 40U);
}

TEST(EventQueue, AnEventSeesItsOwnTimeAndWhatItSchedulesUpToNowRunsTooLaterWaits) {
    event_queue events;
    std::vector<instant> seen;
    events.schedule(10, [&](instant at) {
        seen.push_back(at);
        events.schedule(at + 5, [&](instant then) { seen.push_back(then); });
        events.schedule(at + 50, [&](instant then) { seen.push_back(then); });
    });
    events.run_due(20);
    EXPECT_EQ(seen, (std::vector<instant>{10, 15}));
    EXPECT_EQ(events.next_time(), 60U);
}

TEST(EventQueue, ACancelledEventNeverRunsAndAStaleHandleCancelsNothing) {
    event_queue events;
    std::vector<int> ran;
    event_queue::handle first = events.schedule(10, [&](instant) { ran.push_back(1); });
    events.schedule(20, [&](instant) { ran.push_back(2); });
    const event_queue::handle copy = first;

    events.cancel(first);
    EXPECT_EQ(first, 0U);
    EXPECT_FALSE(events.scheduled(copy));
    EXPECT_EQ(events.next_time(), 20U);

    // The cancelled event's slot is reused; its old handle must not reach the new event.
    event_queue::handle reused = events.schedule(15, [&](instant) { ran.push_back(3); });
    event_queue::handle stale = copy;
    events.cancel(stale);
    EXPECT_TRUE(events.scheduled(reused));

    events.run_due(100);
    EXPECT_EQ(ran, (std::vector<int>{3, 2}));
    EXPECT_FALSE(events.scheduled(reused));
    events.cancel(reused);  // already run: nothing happens
    EXPECT_EQ(events.next_time(), emu::never);
}

}  // namespace
