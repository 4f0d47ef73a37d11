// Figures, not a test: for each fault put into the real image, the time from the fault to the
// safe state (the four drive lines low), least, median and most over injections early, midway
// and late in each phase of the monitor (the first put's panel set-up, idle passes, inflation,
// settling, recording, listing).
//   fault_figures IMAGE.elf
#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/discovery_board.hpp"
#include "board/elf_image.hpp"
#include "fault_injection.hpp"
#include "scenario/event.hpp"
#include "support/pressure_counts.hpp"

namespace {

using test_support::count_for_mmhg;

using scenario::event_kind;

// A short measurement from a press at 1 s: 0 mmHg until its query, then eight inflation readings
// and 171, then twenty samples down to 70.
constexpr std::int64_t press_ms = 1030;

struct run_result {
    std::vector<scenario::event> events;
    std::optional<std::uint64_t> injected;  // ticks of 180 MHz
    std::optional<std::uint64_t> safe;
};

// Runs the image with the fault (or none), until the safe state or the end.
run_result run(const emu::elf_image& image, std::optional<emulator::fault_injection> fault,
               std::int64_t until_ms) {
    emu::discovery_board board{image};
    run_result result;
    bool measuring = false;
    std::size_t next = 0;
    std::vector<std::uint16_t> measurement(8, count_for_mmhg(100));
    measurement.push_back(count_for_mmhg(171));
    for (std::uint32_t mmhg = 200; mmhg >= 70; mmhg -= 7) {
        measurement.push_back(count_for_mmhg(mmhg));
    }
    board.set_sensor([&](emu::instant) {
        return measuring ? measurement[std::min(next++, measurement.size() - 1)]
                         : count_for_mmhg(0);
    });
    board.schedule_press(emu::milliseconds(press_ms), emu::milliseconds(press_ms + 100));
    std::map<std::uint64_t, int> clears;
    board.set_event_sink([&](const scenario::event& e) {
        result.events.push_back(e);
        measuring = measuring || (e.kind == event_kind::query && e.value != 0);
        if (e.kind == event_kind::fault && !result.injected) {
            result.injected = e.time;
        }
        if (result.injected && (e.kind == event_kind::fatal || e.kind == event_kind::reset)) {
            board.core().stop();  // the rest is the indication, or the image starting again
        }
        if (!result.injected || result.safe) {
            return;
        }
        const bool drive_line = e.point.port == stm32::device::gpio_port::gpio_d &&
                                e.point.pin >= 12 && e.point.pin <= 15;
        if (e.kind == event_kind::line_cleared && drive_line && ++clears[e.time] == 4) {
            // The safe state's single write, once the image has noticed (a fault path follows).
            result.safe = e.time;
        }
        if (e.kind == event_kind::reset || (e.kind == event_kind::fatal && !result.safe)) {
            result.safe = e.time;  // the watchdog's reset, or a fault before any line was driven
        }
    });
    if (fault) {
        emulator::inject(board, {*fault});
    }
    board.power_up();
    board.run_until(emu::milliseconds(static_cast<std::uint64_t>(until_ms)));
    return result;
}

struct phase {
    const char* name;
    std::int64_t from_ms;
    std::int64_t to_ms;
};

std::string spread(std::vector<double> ms) {
    if (ms.empty()) {
        return "-";
    }
    std::sort(ms.begin(), ms.end());
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%.2f / %.2f / %.2f", ms.front(), ms[ms.size() / 2],
                  ms.back());
    return text.data();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fault_figures IMAGE.elf\n");
        return 2;
    }
    std::string error;
    const auto image = emu::elf_image::load(argv[1], error);
    if (!image) {
        std::fprintf(stderr, "fault_figures: %s\n", error.c_str());
        return 2;
    }
    // The phases, from a run without a fault.
    const run_result twin = run(*image, std::nullopt, 9000);
    std::int64_t first_put = 0;
    std::int64_t query = 0;
    std::int64_t release = 0;
    std::int64_t first_sample = 0;
    std::int64_t last_sample = 0;
    std::int64_t listing_end = 0;
    int sets = 0;
    for (const scenario::event& e : twin.events) {
        const auto at = static_cast<std::int64_t>(e.time / kernel::ticks_per_millisecond);
        if (e.kind == event_kind::put && first_put == 0) {
            first_put = at;
        } else if (e.kind == event_kind::query && e.value != 0 && query == 0) {
            query = at;
        } else if (query != 0 && e.kind == event_kind::line_set && ++sets == 5) {
            release = at;
        } else if (release != 0 && listing_end == 0 && e.kind == event_kind::put && e.y == 0) {
            first_sample = first_sample == 0 ? at : first_sample;
            last_sample = at;
        } else if (release != 0 && listing_end == 0 && e.kind == event_kind::line_cleared &&
                   e.point == stm32::device::pd12 && at > last_sample) {
            listing_end = at;
        }
    }
    // The first put sets the panel up: until it returns the image uses the converter once.
    const std::array<phase, 6> phases{{{"set-up", 0, first_put},
                                       {"idle", first_put, query},
                                       {"inflation", query, release},
                                       {"settling", release, first_sample},
                                       {"recording", first_sample, last_sample},
                                       {"listing", last_sample + 190, listing_end}}};
    std::printf(
        "time from the fault to the safe state, ms (least / median / most over "
        "injections at a fifth, half and four fifths of each phase):\n");
    std::printf("%-12s", "fault");
    for (const phase& p : phases) {
        std::printf("  %-22s", p.name);
    }
    std::printf("\n");
    using emulator::fault_kind;
    for (const fault_kind kind :
         {fault_kind::adc, fault_kind::ltdc, fault_kind::dma2d, fault_kind::dma2d_error,
          fault_kind::bus, fault_kind::stack, fault_kind::tick, fault_kind::lockup}) {
        std::printf("%-12s", emulator::name_of(kind));
        for (const phase& p : phases) {
            std::vector<double> delays;
            for (const double share : {0.2, 0.5, 0.8}) {
                const auto at = p.from_ms + static_cast<std::int64_t>(
                                                share * static_cast<double>(p.to_ms - p.from_ms));
                const run_result r = run(*image, emulator::fault_injection{kind, at}, at + 3000);
                if (r.injected && r.safe) {
                    delays.push_back(static_cast<double>(*r.safe - *r.injected) /
                                     kernel::ticks_per_millisecond);
                }
            }
            std::printf("  %-22s", spread(delays).c_str());
        }
        std::printf("\n");
    }
    // The panel's serial bus is used only in the first put; the clocks only at start-up.
    std::vector<double> spi;
    for (const std::int64_t at : {100, 150, 250}) {
        const run_result r = run(*image, emulator::fault_injection{fault_kind::spi, at}, at + 3000);
        if (r.injected && r.safe) {
            spi.push_back(static_cast<double>(*r.safe - *r.injected) /
                          kernel::ticks_per_millisecond);
        }
    }
    std::printf("%-12s  in the panel's set-up: %s\n", "spi", spread(spi).c_str());
    for (const fault_kind kind :
         {fault_kind::hse, fault_kind::pll, fault_kind::overdrive, fault_kind::pllsai}) {
        const run_result r = run(*image, emulator::fault_injection{kind, 0}, 3000);
        std::printf(
            "%-12s  from power-up: %s\n", emulator::name_of(kind),
            r.safe ? spread({static_cast<double>(*r.safe) / kernel::ticks_per_millisecond}).c_str()
                   : "-");
    }
    return 0;
}
