#pragma once
// What a live run shows of the board, read from its events as they come: the drive lines and
// LEDs, PA0, the measurement's phase and its spans, the last reading, the listed Korotkoff
// values, and the points the chart has not drawn yet.
#include <array>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "scenario/event.hpp"

namespace live {

class run_state {
  public:
    void on_event(const scenario::event& e);
    // The cuff model's pressure; the chart takes one point every chart_step_us of it.
    void on_pressure(kernel::clock_reading t, double mmhg);

    // "idle", "inflation", "settling", "recording", "listing", or "fault" after a fatal error.
    const std::string& phase() const { return phase_; }
    bool idle() const { return phase_ == "idle"; }

    // lines, leds, button, phase, phases, reading_mmhg, listed, measured (whether the last
    // measurement's list is complete), fatal, reset_cause.
    nlohmann::json to_json() const;
    // The chart's new points since the last call: pressure, readings and samples, each a list
    // of [time_us, mmHg]; null when there are none.
    nlohmann::json take_chart_points();

    // The puts that changed what the screen shows: a text other than the last one at its place.
    std::uint64_t screen_changes() const { return screen_changes_; }

    static constexpr std::int64_t chart_step_us = 50'000;

  private:
    struct span {
        std::string name;
        std::int64_t from_us;
        std::optional<std::int64_t> to_us;
    };
    void enter(const std::string& phase, std::int64_t at_us);

    std::array<bool, 4> lines_{};  // in board::drive_lines' order
    std::array<bool, 2> leds_{};   // green, red
    bool button_ = false;
    std::string phase_ = "idle";
    std::vector<span> spans_;  // of the measurement running or the last one
    int sets_ = 0;
    std::optional<std::uint32_t> reading_mmhg_;
    std::vector<std::uint32_t> listed_;
    bool measured_ = false;
    std::optional<std::string> fatal_;
    std::string reset_cause_ = "power-up";
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> shown_texts_;
    std::uint64_t screen_changes_ = 0;
    std::int64_t next_chart_point_us_ = 0;
    nlohmann::json pressure_points_ = nlohmann::json::array();
    nlohmann::json reading_points_ = nlohmann::json::array();
    nlohmann::json sample_points_ = nlohmann::json::array();
};

}  // namespace live
