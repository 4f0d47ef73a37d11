#pragma once
// The server's front: it owns the listening socket and reads every request's head itself, all
// connections at once on one thread, each with a deadline, so that a client that sends slowly
// or not at all holds no thread and only a bounded share of the connections. A head it takes
// goes, with its connection, to one of a fixed number of workers; one connection carries one
// request. What it refuses it answers itself with a one-line reason.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "live/request_head.hpp"
#include "live/serve_address.hpp"

namespace live {

using steady_time = std::chrono::steady_clock::time_point;

// A request whose head was taken: the connection (the worker closes it), what came after the
// head (a body's start), and the head as the library is to read it.
struct taken_request {
    int socket = -1;
    std::string head;
    std::string after_head;
    live::lane lane = lane::files;
    steady_time read_deadline;  // for the rest of the request: its body
};

class connection_front {
  public:
    // A head must come whole this soon after the connection: a client sends its head at once.
    static constexpr std::chrono::seconds head_time{2};
    // A body (at most 1 KiB) this soon after its head.
    static constexpr std::chrono::seconds body_time{2};
    // Connections whose heads are being read; past it the oldest is closed, so that a new one,
    // the page's, always gets in. Below the 1024 descriptors a process may hold by default.
    static constexpr std::size_t max_reading = 256;
    // Taken requests waiting for a worker, in each lane; past it the front answers 503. As many
    // as may be read at once: a burst of whole requests (each answered in milliseconds) waits
    // its turn. With the connections being read, still below the 1024 descriptors.
    static constexpr std::size_t max_waiting = 128;
    // A refused connection is read and dropped for this long, so that its answer is not lost to
    // a reset, then closed.
    static constexpr std::chrono::seconds linger_time{1};

    using answer = std::function<void(taken_request&, int stop_fd)>;

    // workers[k]: how many answer lane k's requests.
    connection_front(serve_address address, std::array<std::size_t, lane_count> workers,
                     answer serve);
    ~connection_front();
    connection_front(const connection_front&) = delete;
    connection_front& operator=(const connection_front&) = delete;

    // Binds and listens; a one-line reason if it cannot.
    std::optional<std::string> bind();
    int port() const { return port_; }
    int listening_socket() const { return listening_; }
    // Reads heads on a thread of its own and answers on the workers until stop.
    void start();
    // Everything ends at once: the workers' reads and writes poll stop_fd.
    void stop();

  private:
    struct reading {
        int socket;
        std::string received;
        steady_time deadline;
        std::string local_host;
        bool lingering = false;   // answered: read and dropped until closed
        std::size_t dropped = 0;  // bytes read and dropped since
    };
    void read_heads();
    void accept_new(std::deque<reading>& open) const;
    // Whether the connection stays open (still reading, or lingering).
    bool on_readable(reading& r);
    void refuse(reading& r, int status, const std::string& reason);
    void work(std::size_t lane);

    serve_address address_;
    std::array<std::size_t, lane_count> workers_count_;
    answer serve_;
    int listening_ = -1;
    int stop_fd_ = -1;
    int port_ = 0;
    std::thread front_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::array<std::deque<taken_request>, lane_count> waiting_;
    bool stopping_ = false;
};

}  // namespace live
