#pragma once
// The command line that every run of the firmware takes, whichever board runs it: the inputs
// (counts or the cuff model, presses), the length of the run and the outputs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "scenario/cuff_model.hpp"
#include "scenario/presses.hpp"
#include "scenario/refusal.hpp"

namespace CLI {
class App;
}

namespace scenario {

// The options a program adds to those every run takes. A check gives a one-line reason for a
// text it refuses, or nothing.
class own_options {
  public:
    using check = std::function<std::string(const std::string&)>;
    explicit own_options(CLI::App& app) : app_{app} {}
    void required_argument(const std::string& name, std::string& into, const std::string& help,
                           const std::string& type);
    // A positional argument that may be left out (into stays empty).
    void optional_argument(const std::string& name, std::string& into, const std::string& help,
                           const std::string& type);
    void time(const std::string& name, std::optional<std::int64_t>& into, const std::string& help);
    void text(const std::string& name, std::optional<std::string>& into, const std::string& help,
              const std::string& type, check value);
    void texts(const std::string& name, std::vector<std::string>& into, const std::string& help,
               const std::string& type, check each);
    void whole_number(const std::string& name, std::uint64_t& into, const std::string& help,
                      check value);
    void flag(const std::string& name, bool& into, const std::string& help);

  private:
    CLI::App& app_;
};

struct run_options {
    std::optional<std::string> counts_file;
    // A trace whose inputs the run takes: its conversions and PA0's edges (scenario/replay.hpp).
    std::optional<std::string> replay_file;
    std::vector<button_press> presses;  // in the order given
    std::int64_t until_ms = 3000;
    bool until_given = false;               // a live run has no end without it
    std::optional<std::string> trace_file;  // "-" for standard output
    std::optional<std::string> screen_file;
    std::optional<std::string> vcd_file;
    std::optional<std::string> plot_file;
    // Without counts, the cuff model feeds the sensor.
    patient person;
    cuff_properties cuff;
    std::uint64_t seed = 1;
    // End the run this long after the first measurement's listing.
    std::optional<std::int64_t> after_listing_ms;
    bool summary = false;
};

struct help_request {
    std::string text;
};

// Firmware times are whole, non-negative milliseconds; their ticks must fit 64 bits.
inline constexpr std::int64_t max_ms = 50'000'000'000;  // about 1.6 years

// A check for a time option: a whole number of milliseconds up to max_ms; empty when good.
std::string check_time(const std::string& text);
// A check for a plain non-negative whole number.
std::string check_whole_number(const std::string& text);

// Parses the command line into run with the options every run takes and those add_own adds
// (the program's own); nothing, or a one-line refusal, or the help text.
std::variant<std::monostate, refusal, help_request> parse_run_options(
    int argc, const char* const* argv, const std::string& description, run_options& run,
    const std::function<void(own_options&)>& add_own = {});

}  // namespace scenario
