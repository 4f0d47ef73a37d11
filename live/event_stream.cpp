#include "live/event_stream.hpp"

#include <algorithm>

namespace live {

bool event_reader::take(std::string& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock{mutex_};
    ready_.wait_for(lock, timeout, [this] { return closed_ || !queued_.empty(); });
    if (closed_) {
        return false;
    }
    out.clear();
    out.swap(queued_);
    return true;
}

void event_reader::push(std::string_view formatted) {
    {
        std::lock_guard lock{mutex_};
        if (closed_) {
            return;
        }
        if (queued_.size() + formatted.size() > max_queued_bytes_) {
            // Too slow a reader: dropped, never waited for.
            closed_ = true;
            queued_.clear();
        } else {
            queued_.append(formatted);
        }
    }
    ready_.notify_one();
}

void event_reader::close() {
    {
        std::lock_guard lock{mutex_};
        closed_ = true;
    }
    ready_.notify_one();
}

std::shared_ptr<event_reader> event_stream::open(bool page_events) {
    std::lock_guard lock{mutex_};
    std::erase_if(readers_, [](const std::weak_ptr<event_reader>& r) { return r.expired(); });
    if (closed_ || readers_.size() >= max_readers_) {
        return nullptr;
    }
    auto reader = std::make_shared<event_reader>(page_events, max_queued_bytes_);
    readers_.push_back(reader);
    if (page_events) {
        page_reader_opened_ = true;
    }
    return reader;
}

std::size_t event_stream::open_readers() {
    std::lock_guard lock{mutex_};
    std::erase_if(readers_, [](const std::weak_ptr<event_reader>& r) { return r.expired(); });
    return readers_.size();
}

void event_stream::publish(std::string_view formatted, bool page_only) {
    std::lock_guard lock{mutex_};
    for (const std::weak_ptr<event_reader>& weak : readers_) {
        if (const auto reader = weak.lock();
            reader && (!page_only || reader->wants_page_events())) {
            reader->push(formatted);
        }
    }
}

void event_stream::append_line(std::string& events, std::string_view line) {
    events += "data: ";
    events += line;
    events += "\n\n";
}

std::string event_stream::named_event(std::string_view name, std::string_view data) {
    std::string formatted{"event: "};
    formatted += name;
    formatted += "\ndata: ";
    formatted += data;
    formatted += "\n\n";
    return formatted;
}

void event_stream::publish_page_event(std::string_view name, std::string_view data) {
    publish(named_event(name, data), true);
}

void event_stream::close_all() {
    std::lock_guard lock{mutex_};
    closed_ = true;
    for (const std::weak_ptr<event_reader>& weak : readers_) {
        if (const auto reader = weak.lock()) {
            reader->close();
        }
    }
}

}  // namespace live
