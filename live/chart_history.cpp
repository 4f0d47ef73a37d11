#include "live/chart_history.hpp"

namespace live {

void chart_history::add_to(series& kept, const nlohmann::json& points) {
    for (const auto& point : points) {
        kept.emplace_back(point[0].get<std::int64_t>(), point[1].get<double>());
    }
    if (kept.size() > max_points) {
        std::size_t out = 0;
        for (std::size_t k = 0; k < kept.size(); k += 2) {
            kept[out++] = kept[k];
        }
        kept.resize(out);
    }
}

void chart_history::add(const nlohmann::json& points) {
    add_to(pressure_, points["pressure"]);
    add_to(readings_, points["readings"]);
    add_to(samples_, points["samples"]);
}

nlohmann::json chart_history::to_json() const {
    const auto of = [](const series& kept) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& [us, mmhg] : kept) {
            out.push_back({us, mmhg});
        }
        return out;
    };
    return {{"pressure", of(pressure_)}, {"readings", of(readings_)}, {"samples", of(samples_)}};
}

void chart_history::clear() {
    pressure_.clear();
    readings_.clear();
    samples_.clear();
}

}  // namespace live
