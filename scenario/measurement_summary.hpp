#pragma once
// What the first measurement of a run did, read from its events.
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "scenario/event.hpp"

namespace scenario {

class measurement_summary {
  public:
    void on_event(const event& e);

    // Whether the first measurement's listing is over (the pass after it has begun).
    bool listing_done() const { return phase_ == phase::done; }
    std::optional<kernel::clock_reading> listing_end() const { return listing_end_; }

    std::size_t samples() const { return samples_; }
    const std::vector<std::uint32_t>& korotkoff_values() const { return korotkoff_; }
    // Inflation from the first reading to the release; recording from the release to the end
    // of the last sample's period.
    double inflation_seconds() const;
    double recording_seconds() const;

    void print(std::ostream& out) const;

  private:
    enum class phase { idle, inflating, recording, listing, done };
    phase phase_ = phase::idle;
    kernel::clock_reading started_ = 0;
    kernel::clock_reading released_ = 0;
    kernel::clock_reading last_sample_ = 0;
    std::optional<kernel::clock_reading> listing_end_;
    std::size_t sets_ = 0;
    std::size_t samples_ = 0;
    std::vector<std::uint32_t> korotkoff_;
};

}  // namespace scenario
