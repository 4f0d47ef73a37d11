#pragma once
// A connection as cpp-httplib reads and writes it, for one request: first the head the front
// checked and what came after it, then the socket. Every read and write waits for the socket
// and for the server's stop at once: reads until the request's deadline, a write at most a
// stall long (and, but for an event stream, the whole answer until its own deadline).
#include <httplib.h>

#include <chrono>
#include <optional>
#include <string>

namespace live {

class socket_stream final : public httplib::Stream {
  public:
    using steady_time = std::chrono::steady_clock::time_point;

    socket_stream(int socket, int stop_fd, std::string first, steady_time read_deadline,
                  std::chrono::milliseconds write_stall, std::optional<steady_time> write_deadline);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return socket_; }

  private:
    // Whether the socket is ready for events before the deadline and the server's stop.
    bool wait_for(short events, steady_time deadline) const;

    int socket_;
    int stop_fd_;
    std::string first_;
    std::size_t taken_ = 0;
    steady_time read_deadline_;
    std::chrono::milliseconds write_stall_;
    std::optional<steady_time> write_deadline_;
};

}  // namespace live
