// How fast the simulator runs the firmware: firmware seconds per wall-clock second.
#include <chrono>
#include <cstdio>

#include <iostream>
#include <sstream>

#include "run.hpp"
#include "support/sim_run.hpp"

int main() {
    constexpr std::int64_t firmware_seconds = 600;
    testing_support::fresh_board();
    std::size_t events = 0;
    sim::world& board = sim::world::instance();
    board.set_end_time(testing_support::ms(firmware_seconds * 1000));
    board.set_count_source([](kernel::clock_reading) { return std::uint16_t{2048}; });
    board.set_event_sink([&events](const scenario::event&) { ++events; });
    const auto start = std::chrono::steady_clock::now();
    try {
        board.run_reset_path();
        sevrin();
    } catch (const sim::run_ended&) {
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::printf(
        "simulator speed: %lld s of idle firmware time in %.3f s wall: %.0fx real time "
        "(%zu events; goal 1000x)\n",
        static_cast<long long>(firmware_seconds), wall.count(),
        static_cast<double>(firmware_seconds) / wall.count(), events);

    // The default scenario: one whole measurement on the cuff model.
    const char* const arguments[] = {"sevrin-sim", "--press", "1000",   "--after-listing",
                                     "1000",       "--until", "180000", "--summary"};
    std::ostringstream discarded;
    std::streambuf* const standard_output = std::cout.rdbuf(discarded.rdbuf());
    const auto scenario_start = std::chrono::steady_clock::now();
    const int status = simulator::run(static_cast<int>(std::size(arguments)), arguments);
    const std::chrono::duration<double> scenario_wall =
        std::chrono::steady_clock::now() - scenario_start;
    std::cout.rdbuf(standard_output);
    const std::string report = discarded.str();
    const auto speed = report.find("simulated ");
    std::printf("default scenario (exit %d): %s", status,
                speed == std::string::npos ? "no summary\n" : report.substr(speed).c_str());
    std::printf("default scenario wall time with start-up and outputs: %.3f s\n",
                scenario_wall.count());
    return status;
}
