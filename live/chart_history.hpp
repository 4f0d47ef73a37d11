#pragma once
// The chart's points of the run so far, for a page that connects late: it gets them all at
// once. A long run is decimated: a series past its limit keeps every other point, so that the
// history stays bounded and spans the whole run.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace live {

class chart_history {
  public:
    // Per series: some 100 minutes of the pressure's 50 ms points before the first halving.
    static constexpr std::size_t max_points = 120'000 / 2;

    // points: what run_state::take_chart_points gives (pressure, readings, samples).
    void add(const nlohmann::json& points);
    // All three series in the same form.
    nlohmann::json to_json() const;
    void clear();

  private:
    using series = std::vector<std::pair<std::int64_t, double>>;
    static void add_to(series& kept, const nlohmann::json& points);

    series pressure_;
    series readings_;
    series samples_;
};

}  // namespace live
