#pragma once
// The live run's HTTP interface: the page's static files, the state, the screen, the downloads,
// the event stream and the requests that change the run. The front (connection_front) reads
// and checks each request's head; cpp-httplib answers what it takes. Every request names this
// server in Host; one that changes the run, when it carries an Origin, comes from the page's
// own; none to /api/ comes from another site. Bad requests get a 4xx status and a one-line
// reason; the run goes on.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

#include "live/commands.hpp"
#include "live/connection_front.hpp"
#include "live/event_stream.hpp"
#include "live/serve_address.hpp"

namespace live {

class library_server;

struct reply {
    int status = 200;
    std::string type = "application/json";
    std::string body;
};

// What the interface asks of the run; called on the server's threads.
class run_access {
  public:
    virtual ~run_access() = default;
    virtual reply apply(const command& c) = 0;
    // "/api/state", "/api/screen.png", "/api/trace.txt", "/api/waveform.vcd".
    virtual reply query(std::string_view path) = 0;
    virtual std::shared_ptr<event_reader> open_events(bool page_events) = 0;
};

class http_interface {
  public:
    // At most this many event streams at once: two pages and a few scripts.
    static constexpr std::size_t max_event_streams = 6;

    http_interface(run_access& run, serve_address address, std::filesystem::path page);
    ~http_interface();
    http_interface(const http_interface&) = delete;
    http_interface& operator=(const http_interface&) = delete;

    // Binds the address; a one-line reason if it cannot (a port in use).
    std::optional<std::string> bind();
    // The port bound (the one chosen when 0 was asked for).
    int port() const { return port_; }
    // Serves on threads of its own until stop.
    void start();
    void stop();

  private:
    void add_routes();
    void answer(taken_request& request, int stop_fd);
    // One of the downloads' turns, waited for; false past the wait or at the stop.
    bool take_download_turn();

    run_access& run_;
    std::filesystem::path page_;
    std::unique_ptr<library_server> server_;
    connection_front front_;
    int port_ = 0;
    // Downloads of the trace or the waveform copied at once.
    std::counting_semaphore<2> downloads_{2};
    std::atomic<bool> stopping_{false};
};

}  // namespace live
