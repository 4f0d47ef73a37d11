#include "live/connection_front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace live {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// One read of a head: a browser's fits in one.
constexpr std::size_t read_chunk = 4096;
// A lingering connection is dropped after this much more.
constexpr std::size_t max_lingering_bytes = std::size_t{1} << 20;
// The front looks at its deadlines at least this often.
constexpr milliseconds longest_poll{100};
constexpr int listen_backlog = 128;

const char* status_text(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

std::string local_host_of(int socket) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

void close_socket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

}  // namespace

connection_front::connection_front(serve_address address,
                                   std::array<std::size_t, lane_count> workers, answer serve)
    : address_{std::move(address)}, workers_count_{workers}, serve_{std::move(serve)} {
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

connection_front::~connection_front() {
    stop();
    if (listening_ >= 0) {
        ::close(listening_);
    }
    if (stop_fd_ >= 0) {
        ::close(stop_fd_);
    }
}

std::optional<std::string> connection_front::bind() {
    const std::string where = address_.host + ":" + std::to_string(address_.port);
    const auto failed = [&](const char* what) {
        std::string reason = "cannot serve on " + where + ": " + what + ": " + std::strerror(errno);
        if (listening_ >= 0) {
            ::close(listening_);
            listening_ = -1;
        }
        return reason;
    };
    if (stop_fd_ < 0) {
        return "cannot serve on " + where + ": eventfd: " + std::strerror(errno);
    }
    listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listening_ < 0) {
        return failed("socket");
    }
    // SO_REUSEADDR alone: SO_REUSEPORT would let a second program serve on a port in use.
    const int yes = 1;
    ::setsockopt(listening_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where_in{};
    where_in.sin_family = AF_INET;
    where_in.sin_port = htons(static_cast<std::uint16_t>(address_.port));
    ::inet_pton(AF_INET, address_.host.c_str(), &where_in.sin_addr);
    if (::bind(listening_, reinterpret_cast<sockaddr*>(&where_in), sizeof where_in) != 0) {
        return failed("bind");
    }
    if (::listen(listening_, listen_backlog) != 0) {
        return failed("listen");
    }
    socklen_t size = sizeof where_in;
    ::getsockname(listening_, reinterpret_cast<sockaddr*>(&where_in), &size);
    port_ = ntohs(where_in.sin_port);
    return std::nullopt;
}

void connection_front::start() {
    front_ = std::thread([this] { read_heads(); });
    for (std::size_t lane = 0; lane < lane_count; ++lane) {
        for (std::size_t k = 0; k < workers_count_[lane]; ++k) {
            workers_.emplace_back([this, lane] { work(lane); });
        }
    }
}

void connection_front::stop() {
    {
        std::lock_guard lock{mutex_};
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(stop_fd_, &one, sizeof one);
    ready_.notify_all();
    if (front_.joinable()) {
        front_.join();
    }
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    for (auto& lane : waiting_) {
        for (const taken_request& r : lane) {
            close_socket(r.socket);
        }
        lane.clear();
    }
}

void connection_front::accept_new(std::deque<reading>& open) const {
    // A few at a time, so that the heads already open are read too.
    for (int k = 0; k < 64; ++k) {
        const int socket = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            if ((errno == EMFILE || errno == ENFILE) && !open.empty()) {
                close_socket(open.front().socket);  // out of descriptors: the oldest goes
                open.pop_front();
            }
            return;
        }
        if (open.size() >= max_reading) {
            close_socket(open.front().socket);
            open.pop_front();
        }
        open.push_back({socket, {}, steady_clock::now() + head_time, local_host_of(socket)});
    }
}

void connection_front::refuse(reading& r, int status, const std::string& reason) {
    const std::string body = reason + "\n";
    const std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
    // Small enough for any socket's buffer: written whole or the connection is broken.
    [[maybe_unused]] const auto sent =
        ::send(r.socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(r.socket, SHUT_WR);
    r.lingering = true;
    r.received = std::string{};
    r.deadline = steady_clock::now() + linger_time;
}

bool connection_front::on_readable(reading& r) {
    char chunk[read_chunk];
    const ssize_t got = ::recv(r.socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        return false;
    }
    if (got < 0) {
        return true;
    }
    if (r.lingering) {
        r.dropped += static_cast<std::size_t>(got);
        return r.dropped < max_lingering_bytes;
    }
    r.received.append(chunk, static_cast<std::size_t>(got));
    const head_scan scan = scan_head(r.received);
    if (scan.found == head_scan::state::incomplete) {
        return true;
    }
    if (scan.found == head_scan::state::too_large) {
        if (scan.request_line_too_long) {
            refuse(r, 414,
                   "the request line is longer than " + std::to_string(max_head_line_bytes) +
                       " bytes");
        } else {
            refuse(r, 431,
                   "the head is longer than " + std::to_string(max_head_bytes) +
                       " bytes, or a line of it than " + std::to_string(max_head_line_bytes));
        }
        return true;
    }
    const server_names names{port_, address_.host, r.local_host};
    auto checked = check_head(std::string_view{r.received}.substr(0, scan.length), names);
    if (const auto* refused = std::get_if<head_refusal>(&checked)) {
        refuse(r, refused->status, refused->reason);
        return true;
    }
    auto& taken = std::get<taken_head>(checked);
    {
        std::lock_guard lock{mutex_};
        auto& lane = waiting_.at(static_cast<std::size_t>(taken.lane));
        if (lane.size() < max_waiting) {
            lane.push_back({r.socket, std::move(taken.head), r.received.substr(scan.length),
                            taken.lane, steady_clock::now() + body_time});
            ready_.notify_all();
            r.socket = -1;  // the worker's now
            return false;
        }
    }
    refuse(r, 503, "the server is busy: too many requests at once");
    return true;
}

void connection_front::read_heads() {
    std::deque<reading> open;
    std::vector<pollfd> polled;
    while (true) {
        polled.clear();
        polled.push_back({stop_fd_, POLLIN, 0});
        polled.push_back({listening_, POLLIN, 0});
        steady_time soonest = steady_clock::now() + longest_poll;
        for (const reading& r : open) {
            polled.push_back({r.socket, POLLIN, 0});
            soonest = std::min(soonest, r.deadline);
        }
        const auto wait = std::chrono::ceil<milliseconds>(soonest - steady_clock::now());
        const int ready =
            ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(0, wait.count())));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if ((polled[0].revents & POLLIN) != 0) {
            break;
        }
        // The connections polled are the first polled.size() - 2 of open, in order.
        std::deque<reading> still_open;
        const steady_time now = steady_clock::now();
        for (std::size_t k = 0; k < open.size(); ++k) {
            reading& r = open[k];
            const bool readable = k + 2 < polled.size() && polled[k + 2].revents != 0;
            bool keep = true;
            if (readable) {
                keep = on_readable(r);
            }
            if (keep && r.deadline <= now) {
                if (r.lingering) {
                    keep = false;
                } else {
                    refuse(r, 408,
                           "the request's head did not come within " +
                               std::to_string(head_time.count()) + " s");
                }
            }
            if (keep) {
                still_open.push_back(std::move(r));
            } else if (r.socket >= 0) {
                close_socket(r.socket);
            }
        }
        open.swap(still_open);
        if ((polled[1].revents & POLLIN) != 0) {
            accept_new(open);
        }
    }
    for (const reading& r : open) {
        close_socket(r.socket);
    }
}

void connection_front::work(std::size_t lane) {
    auto& waiting = waiting_.at(lane);
    while (true) {
        taken_request request;
        {
            std::unique_lock lock{mutex_};
            ready_.wait(lock, [&] { return stopping_ || !waiting.empty(); });
            if (stopping_) {
                return;
            }
            request = std::move(waiting.front());
            waiting.pop_front();
        }
        serve_(request, stop_fd_);
        close_socket(request.socket);
    }
}

}  // namespace live
