#pragma once
// What a model saw the image do that the manual or a datasheet forbids (a converter clocked
// beyond its limit, too few flash wait states, a panel command too soon): silicon would not
// run such an image as expected. Each kind is kept once, with the board's time when it was
// first seen and how often; sevrin-emu prints them after the run, and any one fails the run.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "core/time.hpp"

namespace emu {

class complaints {
  public:
    struct seen {
        instant first;
        std::uint64_t count;
    };

    // now(): the board's time, for the first sighting; without it, 0.
    explicit complaints(std::function<instant()> now = {}) : now_{std::move(now)} {}

    void add(const std::string& what) {
        auto [entry, added] = seen_.try_emplace(what, seen{now_ ? now_() : 0, 0});
        static_cast<void>(added);
        ++entry->second.count;
    }
    // By text, each with its first time and its count.
    const std::map<std::string, seen>& all() const { return seen_; }
    bool empty() const { return seen_.empty(); }
    // The texts alone.
    std::set<std::string> kinds() const {
        std::set<std::string> texts;
        for (const auto& entry : seen_) {
            texts.insert(entry.first);
        }
        return texts;
    }

  private:
    std::function<instant()> now_;
    std::map<std::string, seen> seen_;
};

}  // namespace emu
