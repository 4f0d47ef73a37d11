#include "live/socket_stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace live {

namespace {

using std::chrono::steady_clock;

void address_of(int socket, bool local, std::string& ip, int& port) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    const int got = local ? ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size)
                          : ::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &size);
    char text[INET_ADDRSTRLEN] = {};
    if (got == 0 && ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) != nullptr) {
        ip = text;
        port = ntohs(address.sin_port);
    }
}

}  // namespace

socket_stream::socket_stream(int socket, int stop_fd, std::string first, steady_time read_deadline,
                             std::chrono::milliseconds write_stall,
                             std::optional<steady_time> write_deadline)
    : socket_{socket},
      stop_fd_{stop_fd},
      first_{std::move(first)},
      read_deadline_{read_deadline},
      write_stall_{write_stall},
      write_deadline_{write_deadline} {}

bool socket_stream::wait_for(short events, steady_time deadline) const {
    while (true) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd polled[] = {{socket_, events, 0}, {stop_fd_, POLLIN, 0}};
        const int ready = ::poll(polled, 2, static_cast<int>(std::min<long>(left, 1000)));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if ((polled[1].revents & POLLIN) != 0) {
            return false;  // the server stops
        }
        if (polled[0].revents != 0) {
            return true;
        }
    }
}

bool socket_stream::is_readable() const {
    return taken_ < first_.size() || wait_for(POLLIN, read_deadline_);
}

bool socket_stream::is_writable() const {
    steady_time deadline = steady_clock::now() + write_stall_;
    if (write_deadline_) {
        deadline = std::min(deadline, *write_deadline_);
    }
    return wait_for(POLLOUT, deadline);
}

ssize_t socket_stream::read(char* ptr, size_t size) {
    if (taken_ < first_.size()) {
        const std::size_t n = std::min(size, first_.size() - taken_);
        std::memcpy(ptr, first_.data() + taken_, n);
        taken_ += n;
        return static_cast<ssize_t>(n);
    }
    while (wait_for(POLLIN, read_deadline_)) {
        const ssize_t got = ::recv(socket_, ptr, size, MSG_DONTWAIT);
        if (got >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return got;
        }
    }
    return -1;
}

ssize_t socket_stream::write(const char* ptr, size_t size) {
    while (is_writable()) {
        const ssize_t sent = ::send(socket_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0 || (errno != EAGAIN && errno != EINTR)) {
            return sent;
        }
    }
    return -1;
}

void socket_stream::get_remote_ip_and_port(std::string& ip, int& port) const {
    address_of(socket_, false, ip, port);
}

void socket_stream::get_local_ip_and_port(std::string& ip, int& port) const {
    address_of(socket_, true, ip, port);
}

}  // namespace live
