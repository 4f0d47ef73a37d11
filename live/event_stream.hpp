#pragma once
// Server-Sent Events to a bounded number of readers. The run publishes without ever waiting
// for one: each reader has a queue of bounded size, and a reader whose queue overflows (it
// reads more slowly than the run writes) is dropped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace live {

class event_reader {
  public:
    explicit event_reader(bool page_events, std::size_t max_queued_bytes)
        : page_events_{page_events}, max_queued_bytes_{max_queued_bytes} {}

    // Waits up to timeout for events and moves them into out (empty if none came); false once
    // the reader is dropped or the stream closed: its connection is to end.
    bool take(std::string& out, std::chrono::milliseconds timeout);
    bool wants_page_events() const { return page_events_; }

    // For the stream: appends a formatted event, or drops the reader if it has no room.
    void push(std::string_view formatted);
    void close();

  private:
    const bool page_events_;
    const std::size_t max_queued_bytes_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::string queued_;
    bool closed_ = false;
};

class event_stream {
  public:
    event_stream(std::size_t max_readers, std::size_t max_queued_bytes)
        : max_readers_{max_readers}, max_queued_bytes_{max_queued_bytes} {}

    // A new reader, or none when max_readers are open. Trace lines go to every reader; the
    // page's named events (state, screen, chart, restart) only to those that asked for them.
    std::shared_ptr<event_reader> open(bool page_events);
    std::size_t open_readers();
    // Whether a page's reader opened since the last call: it wants the screen as it is.
    bool page_reader_opened() { return page_reader_opened_.exchange(false); }

    // Trace lines as unnamed events: append_line formats each, publish_lines sends them all.
    static void append_line(std::string& events, std::string_view line);
    void publish_lines(std::string_view events) { publish(events, false); }
    // A named event, formatted; data is one line.
    static std::string named_event(std::string_view name, std::string_view data);
    // A named event for the page; data is one line.
    void publish_page_event(std::string_view name, std::string_view data);
    // Every reader is told to end.
    void close_all();

  private:
    void publish(std::string_view formatted, bool page_only);

    const std::size_t max_readers_;
    const std::size_t max_queued_bytes_;
    std::mutex mutex_;
    // The connection owns its reader; a reader whose connection ended is gone from here.
    std::vector<std::weak_ptr<event_reader>> readers_;
    bool closed_ = false;
    std::atomic<bool> page_reader_opened_{false};
};

}  // namespace live
