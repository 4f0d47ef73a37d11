#include "core/event_queue.hpp"

#include <algorithm>

namespace emu {

namespace {

// A handle: the slot's generation above its index; generations start at 1, so 0 is none.
constexpr event_queue::handle handle_of(std::uint32_t slot, std::uint32_t generation) {
    return std::uint64_t{generation} << 32 | slot;
}

}  // namespace

event_queue::handle event_queue::schedule(instant at, action what) {
    std::uint32_t index = 0;
    if (free_.empty()) {
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    } else {
        index = free_.back();
        free_.pop_back();
    }
    slot& s = slots_[index];
    s.what = std::move(what);
    s.generation = s.generation + 1 == 0 ? 1 : s.generation + 1;
    s.live = true;
    heap_.push_back({at, next_order_++, index, s.generation});
    std::push_heap(heap_.begin(), heap_.end(), later);
    return handle_of(index, s.generation);
}

bool event_queue::scheduled(handle event) const {
    const auto index = static_cast<std::uint32_t>(event);
    const auto generation = static_cast<std::uint32_t>(event >> 32);
    return event != 0 && index < slots_.size() && slots_[index].live &&
           slots_[index].generation == generation;
}

bool event_queue::live(const entry& e) const {
    return slots_[e.slot].live && slots_[e.slot].generation == e.generation;
}

void event_queue::release(std::uint32_t index) {
    slots_[index].live = false;
    slots_[index].what = nullptr;
    free_.push_back(index);
}

void event_queue::pop() {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
}

void event_queue::drop_dead_front() {
    while (!heap_.empty() && !live(heap_.front())) {
        pop();
    }
}

void event_queue::cancel(handle& event) {
    if (scheduled(event)) {
        release(static_cast<std::uint32_t>(event));
        drop_dead_front();
    }
    event = 0;
}

void event_queue::run_due(instant t) {
    while (!heap_.empty() && heap_.front().at <= t) {
        const entry first = heap_.front();
        pop();
        if (!live(first)) {
            continue;
        }
        action what = std::move(slots_[first.slot].what);
        release(first.slot);
        drop_dead_front();
        what(first.at);
    }
}

}  // namespace emu
