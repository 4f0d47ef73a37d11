#pragma once
// A wire's level over a stretch of time: each change with its instant, back to the oldest one a
// reader still needs. Changes come in time order; several at one instant leave the last level.
#include <algorithm>
#include <deque>

#include "core/time.hpp"

namespace emu {

class level_history {
  public:
    explicit level_history(bool level = false) : changes_{{0, level}} {}

    void record(instant at, bool level) {
        if (changes_.size() > 1 && changes_.back().at == at) {
            changes_.pop_back();  // gone before it was seen
        }
        if (changes_.back().at == at) {
            changes_.back().level = level;
        } else if (changes_.back().level != level) {
            changes_.push_back({at, level});
        }
    }
    // The level once every change at or before t has happened.
    bool level_at(instant t) const {
        bool level = changes_.front().level;
        for (const change& c : changes_) {
            if (c.at > t) {
                break;
            }
            level = c.level;
        }
        return level;
    }
    // Whether the wire stayed at level from from through to.
    bool held(bool level, instant from, instant to) const {
        return level_at(from) == level &&
               std::ranges::none_of(
                   changes_, [from, to](const change& c) { return c.at > from && c.at <= to; });
    }
    // Keeps the level at t and what comes after it.
    void forget_before(instant t) {
        while (changes_.size() > 1 && changes_[1].at <= t) {
            changes_.pop_front();
        }
    }

  private:
    struct change {
        instant at;
        bool level;
    };
    std::deque<change> changes_;  // never empty: the first holds the level before the others
};

}  // namespace emu
