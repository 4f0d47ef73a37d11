#include "live/http_interface.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "live/requests.hpp"

namespace live {

namespace {

// Event streams, idle keep-alive connections of two pages, and requests beside them.
constexpr std::size_t server_threads = 24;
// Debian's Chart.js (libjs-chart.js), served as it is installed.
constexpr const char* chart_js_folder = "/usr/share/javascript/chart.js";
// An idle stream writes a comment this often: a reader that has gone is found by the write.
constexpr std::chrono::milliseconds idle_comment_after{500};

void refuse(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(reason + "\n", "text/plain");
}

void send(httplib::Response& res, const reply& r) {
    res.status = r.status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(r.body, r.type);
}

bool is_ipv4(const std::string& host) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, host.c_str(), &parsed) == 1;
}

}  // namespace

http_interface::http_interface(run_access& run, serve_address address, std::filesystem::path page)
    : run_{run},
      address_{std::move(address)},
      page_{std::move(page)},
      server_{std::make_unique<httplib::Server>()} {
    server_->new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
    server_->set_address_family(AF_INET);
    // SO_REUSEADDR alone: the library's default, SO_REUSEPORT, would let a second program
    // serve on a port in use instead of refusing it.
    server_->set_socket_options([](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server_->set_payload_max_length(max_body_bytes);
    // A reader or writer that stalls is cut off rather than holding a thread.
    server_->set_read_timeout(2, 0);
    server_->set_write_timeout(1, 0);
    server_->set_keep_alive_timeout(2);
    add_routes();
}

http_interface::~http_interface() {
    stop();
}

bool http_interface::names_this_server(std::string_view host) const {
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port_)) {
        return false;
    }
    const std::string name{host.substr(0, colon)};
    if (name == "localhost" || name == "127.0.0.1" || name == address_.host) {
        return true;
    }
    // Served on every address: any of this machine's addresses, as a numeral (a name could be
    // another site's, rebound to this machine).
    return address_.host == "0.0.0.0" && is_ipv4(name);
}

void http_interface::add_routes() {
    httplib::Server& s = *server_;
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        const std::string host = req.get_header_value("Host");
        if (!names_this_server(host)) {
            refuse(res, 403, "Host '" + host + "' does not name this server");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD" && req.has_header("Origin")) {
            const std::string origin = req.get_header_value("Origin");
            if (!origin.starts_with("http://") || !names_this_server(origin.substr(7))) {
                refuse(res, 403, "Origin '" + origin + "' is not this page's");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) {
            return;
        }
        std::string reason;
        switch (res.status) {
            case 404:
                reason = "no such path: " + req.method + " " + req.path;
                break;
            case 413:
                reason = "the body is larger than " + std::to_string(max_body_bytes) + " bytes";
                break;
            default:
                reason = "bad request (" + std::to_string(res.status) + ")";
                break;
        }
        res.set_content(reason + "\n", "text/plain");
    });
    for (const char* path :
         {"/api/state", "/api/screen.png", "/api/trace.txt", "/api/waveform.vcd"}) {
        s.Get(path, [this](const httplib::Request& req, httplib::Response& res) {
            send(res, run_.query(req.path));
        });
    }
    s.Get("/api/events", [this](const httplib::Request& req, httplib::Response& res) {
        std::shared_ptr<event_reader> reader = run_.open_events(req.has_param("page"));
        if (!reader) {
            refuse(
                res, 429,
                "too many event streams open (at most " + std::to_string(max_event_streams) + ")");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [reader](std::size_t, httplib::DataSink& sink) {
                std::string events;
                if (!reader->take(events, idle_comment_after)) {
                    return false;
                }
                if (events.empty()) {
                    events = ": idle\n\n";
                }
                return sink.write(events.data(), events.size());
            },
            [reader](bool) { reader->close(); });
    });
    s.Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        auto parsed = parse_request(req.path, req.body);
        if (auto* refused = std::get_if<refused_request>(&parsed)) {
            refuse(res, refused->status, refused->reason);
            return;
        }
        send(res, run_.apply(std::get<command>(parsed)));
    });
    s.set_mount_point("/javascript/chart.js", chart_js_folder);
    s.set_mount_point("/", page_.string());
}

std::optional<std::string> http_interface::bind() {
    errno = 0;
    const std::string where = address_.host + ":" + std::to_string(address_.port);
    if (address_.port == 0) {
        port_ = server_->bind_to_any_port(address_.host);
        if (port_ > 0) {
            return std::nullopt;
        }
    } else if (server_->bind_to_port(address_.host, address_.port)) {
        port_ = address_.port;
        return std::nullopt;
    }
    const int error = errno;
    return "cannot serve on " + where + ": " +
           (error != 0 ? std::string{std::strerror(error)} : std::string{"bind failed"});
}

void http_interface::start() {
    serving_ = std::thread([this] { server_->listen_after_bind(); });
}

void http_interface::stop() {
    if (serving_.joinable()) {
        server_->stop();
        serving_.join();
    }
}

}  // namespace live
