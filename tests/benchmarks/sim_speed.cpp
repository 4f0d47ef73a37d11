// How fast the simulator runs the firmware: firmware seconds per wall-clock second.
#include <chrono>
#include <cstdio>

#include "support/sim_run.hpp"

int main() {
    constexpr std::int64_t firmware_seconds = 600;
    testing_support::fresh_board();
    std::size_t events = 0;
    sim::world& board = sim::world::instance();
    board.set_end_time(testing_support::ms(firmware_seconds * 1000));
    board.set_count_source([](kernel::clock_reading) { return std::uint16_t{2048}; });
    board.set_event_sink([&events](const sim::event&) { ++events; });
    const auto start = std::chrono::steady_clock::now();
    try {
        sevrin();
    } catch (const sim::run_ended&) {
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::printf(
        "simulator speed: %lld s of idle firmware time in %.3f s wall: %.0fx real time "
        "(%zu events; goal 1000x)\n",
        static_cast<long long>(firmware_seconds), wall.count(),
        static_cast<double>(firmware_seconds) / wall.count(), events);
    return 0;
}
