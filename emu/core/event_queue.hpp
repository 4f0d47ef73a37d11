#pragma once
// The board's one queue of timed events: the end of a conversion, a vertical blanking, a
// button edge, the watchdog running out. Each runs once, at or after its time, in time order.
// A binary heap over reused slots: scheduling and running allocate nothing in the long run.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/time.hpp"

namespace emu {

class event_queue {
  public:
    using action = std::function<void(instant at)>;
    using handle = std::uint64_t;  // 0 is no event

    // action(at) runs once the board's time has reached at.
    handle schedule(instant at, action what);
    // Nothing happens for an event already run or cancelled; the handle becomes 0.
    void cancel(handle& event);
    bool scheduled(handle event) const;

    instant next_time() const { return heap_.empty() ? never : heap_.front().at; }
    // Runs every event due at or before t, earliest first (ties in the order scheduled),
    // including events that those schedule for times up to t.
    void run_due(instant t);

  private:
    struct slot {
        action what;
        std::uint32_t generation = 0;
        bool live = false;
    };
    struct entry {
        instant at;
        std::uint64_t order;
        std::uint32_t slot;
        std::uint32_t generation;
    };
    static bool later(const entry& a, const entry& b) {
        return a.at != b.at ? a.at > b.at : a.order > b.order;
    }
    bool live(const entry& e) const;
    void pop();
    void drop_dead_front();
    void release(std::uint32_t index);

    std::vector<slot> slots_;
    std::vector<std::uint32_t> free_;
    std::vector<entry> heap_;
    std::uint64_t next_order_ = 0;
};

}  // namespace emu
