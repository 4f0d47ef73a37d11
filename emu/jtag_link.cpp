#include "jtag_link.hpp"

#include <atomic>
#include <chrono>
#include <csignal>

#include "jtag/swj_port.hpp"
#include "live/serve_address.hpp"

namespace emulator {

namespace {

// The board's accesses for the AHB-AP: its bus as a debugger reaches it (memory_map's debug
// path), an aligned access of the AP's size; nothing answering is a bus error.
class board_bus final : public emu::jtag::debug_bus {
  public:
    explicit board_bus(emu::memory_map& bus) : bus_{bus} {}

    outcome read(std::uint32_t address, unsigned size, std::uint32_t& value) override {
        std::array<std::uint8_t, 4> bytes{};
        if (bus_.debug_read(address, {bytes.data(), size}) != size) {
            return outcome::error;
        }
        value = 0;
        for (unsigned k = 0; k < size; ++k) {
            value |= std::uint32_t{bytes[k]} << (8 * k);
        }
        return outcome::done;
    }
    outcome write(std::uint32_t address, unsigned size, std::uint32_t value) override {
        std::array<std::uint8_t, 4> bytes{};
        for (unsigned k = 0; k < size; ++k) {
            bytes[k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
        return bus_.debug_write(address, {bytes.data(), size}) == size ? outcome::done
                                                                       : outcome::error;
    }

  private:
    emu::memory_map& bus_;
};

std::atomic<bool> stop_asked{false};

void ask_to_stop(int) {
    stop_asked.store(true);
}

// Ctrl-C (SIGINT) or SIGTERM ends the run between slices, for as long as it is in scope.
class stop_on_signals {
  public:
    stop_on_signals() {
        stop_asked.store(false);
        struct sigaction stop {};
        stop.sa_handler = ask_to_stop;
        sigemptyset(&stop.sa_mask);
        ::sigaction(SIGINT, &stop, &old_int_);
        ::sigaction(SIGTERM, &stop, &old_term_);
        // A client that went away is found by a failed write, not by a signal.
        std::signal(SIGPIPE, SIG_IGN);
    }
    stop_on_signals(const stop_on_signals&) = delete;
    stop_on_signals& operator=(const stop_on_signals&) = delete;
    ~stop_on_signals() {
        ::sigaction(SIGINT, &old_int_, nullptr);
        ::sigaction(SIGTERM, &old_term_, nullptr);
    }

  private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

live::wall_time wall_now() {
    return std::chrono::duration_cast<live::wall_time>(
        std::chrono::steady_clock::now().time_since_epoch());
}

// Between two slices of the board the link is served for up to this long: at 1x a slice is a
// millisecond of the board's time, so that a client's round trip waits no longer.
constexpr std::chrono::microseconds service_wait{500};
constexpr std::chrono::milliseconds slice_budget{2};

}  // namespace

std::variant<std::unique_ptr<jtag_link>, std::string> jtag_link::listen(
    const std::string& address) {
    const auto parsed = live::parse_serve_address(address);
    if (const auto* reason = std::get_if<std::string>(&parsed)) {
        return *reason;
    }
    const auto& where = std::get<live::serve_address>(parsed);
    auto listening = emu::jtag::remote_bitbang_server::listen(where.host, where.port);
    if (auto* reason = std::get_if<std::string>(&listening)) {
        return std::move(*reason);
    }
    return std::unique_ptr<jtag_link>{new jtag_link{
        std::move(std::get<std::unique_ptr<emu::jtag::remote_bitbang_server>>(listening))}};
}

// The chip's debug pins on one board's bus, NRST on its core.
struct jtag_link::board_pins {
    explicit board_pins(emu::machine& core)
        : bus{core.bus()}, port{bus, [this, &core](bool asserted) {
                                    held_in_reset = asserted;
                                    if (!asserted) {
                                        core.reset_now(emu::reset_cause::pin);
                                    }
                                }} {
        port.power_on_reset();
    }
    board_bus bus;
    bool held_in_reset = false;
    emu::jtag::swj_port port;
};

jtag_link::jtag_link(std::unique_ptr<emu::jtag::remote_bitbang_server> server)
    : server_{std::move(server)} {}

jtag_link::~jtag_link() = default;

void jtag_link::attach(emu::discovery_board& board) {
    if (pins_) {
        // The counts of the board before stay in the figures.
        figures_.tck_cycles += pins_->port.chain().rising_edges();
        figures_.dap_requests += pins_->port.dp().requests();
        figures_.dap_waits += pins_->port.dp().waits();
    }
    pins_.reset();
    pins_ = std::make_unique<board_pins>(board.core());
}

bool jtag_link::serve(std::chrono::microseconds wait) {
    const bool was_held = pins_->held_in_reset;
    server_->serve_for(pins_->port, wait);
    return was_held || pins_->held_in_reset;
}

bool jtag_link::holding_reset() const {
    return pins_ && pins_->held_in_reset;
}

void jtag_link::run(emu::discovery_board& board, emu::instant end, live::speed pace) {
    emu::machine& core = board.core();
    attach(board);
    live::pacer pacer{pace};
    const stop_on_signals signals;
    const auto started = std::chrono::steady_clock::now();
    const auto board_us = [&core] {
        return static_cast<std::int64_t>(core.now() / emu::microseconds(1));
    };
    pacer.set(pace, wall_now(), board_us());
    while (!stop_asked.load() && !core.stopped() && core.now() < end) {
        if (serve(service_wait)) {
            // The chip's time stands with it in reset; the pace goes on from where it is.
            pacer.set(pace, wall_now(), board_us());
            continue;
        }
        if (core.debug().stepping()) {
            // A debugger's step is done at once, as on the chip, so that its poll for the halt
            // that ends it finds it done rather than waiting for the next slice.
            core.run_until(std::min(end, core.now() + emu::microseconds(1)));
        }
        const std::int64_t target = pacer.target_us(wall_now(), board_us());
        const emu::instant until =
            std::min(end, emu::microseconds(static_cast<std::uint64_t>(target)));
        if (until > core.now()) {
            // Behind the pace (a busy link leaves the board less wall time), the board catches
            // up in steps of a millisecond for at most slice_budget, and the link is served
            // between: a client's round trip never waits for a whole catch-up.
            const auto stop_by = std::chrono::steady_clock::now() + slice_budget;
            while (core.now() < until && !core.stopped() &&
                   std::chrono::steady_clock::now() < stop_by) {
                const emu::instant step_end =
                    (core.now() / emu::milliseconds(1) + 1) * emu::milliseconds(1);
                core.run_until(std::min(until, step_end));
            }
            pacer.reached(wall_now(), board_us());
        }
    }
    figures_.link = server_->counts();
    figures_.tck_cycles += pins_->port.chain().rising_edges();
    figures_.dap_requests += pins_->port.dp().requests();
    figures_.dap_waits += pins_->port.dp().waits();
    figures_.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace emulator
