#pragma once
// What a live run needs of a board, whichever program runs it: the simulated board or the
// emulated one with the real image. The run calls these on its own thread, between slices;
// the board reports its events and the cuff model's pressure during run_to, on that thread
// or on one that run_to waits for.
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/kernel.hpp"
#include "scenario/cuff_model.hpp"
#include "scenario/event.hpp"
#include "scenario/picture.hpp"

namespace live {

struct board_reports {
    std::function<void(const scenario::event&)> event;
    // The cuff model's pressure with the heartbeat, every 5 ms (with the model only).
    std::function<void(kernel::clock_reading, double mmhg)> pressure;
};

class board_link {
  public:
    virtual ~board_link() = default;

    // "sevrin-sim", "sevrin-emu": names the run in the waveform and the page.
    virtual std::string program() const = 0;
    // The board from power-up, with what the command line gave it (the cuff model with
    // patient and seed, or the counts; its faults); everything before is gone.
    virtual void power_up(const board_reports& reports, const scenario::patient* person,
                          std::uint64_t seed) = 0;
    // Runs the board until its time reaches t; at once if it is there already.
    virtual void run_to(kernel::clock_reading t) = 0;
    virtual kernel::clock_reading now() const = 0;

    // PA0 driven by the button from t on; t not before now().
    virtual void drive_button(kernel::clock_reading t, bool level) = 0;
    // The fault kinds this board can put in; empty if none.
    virtual std::vector<std::string> fault_kinds() const = 0;
    // Puts the fault in now; kind is one of fault_kinds().
    virtual void inject(const std::string& kind) = 0;
    // Another patient for the cuff model from now on (only with the model).
    virtual void set_patient(const scenario::patient& person, std::uint64_t seed) = 0;

    // What the panel shows now.
    virtual const scenario::picture& screen() const = 0;
    // A number that stays the same as long as screen() gives the same picture, where the board
    // knows it without comparing pictures; none where it does not.
    virtual std::optional<std::uint64_t> screen_version() const { return std::nullopt; }
    // The board's own figures for the page; null if it has none.
    virtual nlohmann::json figures() { return nullptr; }

    // A debugger's link to the board (sevrin-emu's --jtag), served by the run between slices on
    // its thread: for up to wait, which then stands for the run's own wait for requests.
    enum class debugger_link {
        none,           // the board has no link: nothing was served
        served,         // the board runs on at the pace
        holding_reset,  // the debugger holds the chip in reset: its time stands
    };
    virtual debugger_link serve_debugger(std::chrono::microseconds wait) {
        (void)wait;
        return debugger_link::none;
    }
    // The debugger's side of the board for the page: attached, and the core running, halted or
    // held in reset; null without a link.
    virtual nlohmann::json debugger() const { return nullptr; }
};

}  // namespace live
