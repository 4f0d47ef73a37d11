#include "live/http_interface.hpp"

#include <httplib.h>

#include "live/requests.hpp"
#include "live/socket_stream.hpp"

namespace live {

// cpp-httplib's server, answering one request the front took on a stream of its own; it never
// listens itself. Its chunked answers (the event streams) go on while it holds a socket.
class library_server final : public httplib::Server {
  public:
    void answer(httplib::Stream& stream) {
        bool closed = true;
        process_request(stream, true, closed, nullptr);
    }
    void set_socket(int socket) { svr_sock_ = socket; }
};

namespace {

// Workers by lane (events, run, files): the front holds every connection still sending its
// head, so a worker only ever waits on a whole request. The six event streams and two more to
// refuse a seventh at once; the run's answers, small, a few at a time; files, as slow as their
// readers, each within answer_time.
constexpr std::array<std::size_t, lane_count> workers = {8, 8, 8};
// Debian's Chart.js (libjs-chart.js), served as it is installed.
constexpr const char* chart_js_folder = "/usr/share/javascript/chart.js";
// An idle stream writes a comment this often: a reader that has gone is found by the write.
constexpr std::chrono::milliseconds idle_comment_after{500};
// A write that stalls this long ends its connection; an answer but an event stream is written
// whole within its time: the run's within 5 s (a few kilobytes), a file within 30 s (Chart.js,
// 200 KB, takes milliseconds here; a trace of 64 MiB a few seconds over a slow network).
constexpr std::chrono::milliseconds write_stall{1000};
constexpr std::chrono::seconds run_answer_time{5};
constexpr std::chrono::seconds file_answer_time{30};
// A download waits this long for one of the others to end.
constexpr std::chrono::milliseconds download_wait{5000};
constexpr std::chrono::milliseconds download_poll{100};

void refuse(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(reason + "\n", "text/plain");
}

void send(httplib::Response& res, reply&& r) {
    res.status = r.status;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Type", r.type);
    res.body = std::move(r.body);  // a download may be 64 MiB: not copied again
}

}  // namespace

http_interface::http_interface(run_access& run, serve_address address, std::filesystem::path page)
    : run_{run},
      page_{std::move(page)},
      server_{std::make_unique<library_server>()},
      front_{std::move(address), workers,
             [this](taken_request& request, int stop_fd) { answer(request, stop_fd); }} {
    server_->set_payload_max_length(max_body_bytes);
    add_routes();
}

http_interface::~http_interface() {
    stop();
}

void http_interface::answer(taken_request& request, int stop_fd) {
    std::optional<steady_time> write_deadline;
    if (request.lane != lane::events) {
        write_deadline = std::chrono::steady_clock::now() +
                         (request.lane == lane::run ? run_answer_time : file_answer_time);
    }
    socket_stream stream{
        request.socket,        stop_fd,     std::move(request.head) + request.after_head,
        request.read_deadline, write_stall, write_deadline};
    server_->answer(stream);
}

void http_interface::add_routes() {
    httplib::Server& s = *server_;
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
            case 416:
                reason = "no such range: the board serves whole files";
                break;
            default:
                reason = res.status >= 500
                             ? "the board could not answer (" + std::to_string(res.status) + ")"
                             : "the request is malformed (" + std::to_string(res.status) + ")";
                break;
        }
        res.set_content(reason + "\n", "text/plain");
    });
    for (const char* path : {"/api/state", "/api/screen.png"}) {
        s.Get(path, [this](const httplib::Request& req, httplib::Response& res) {
            send(res, run_.query(req.path));
        });
    }
    // Each download is a copy of the run so far, up to 64 MiB: a few at a time bound the memory.
    for (const char* path : {"/api/trace.txt", "/api/waveform.vcd"}) {
        s.Get(path, [this](const httplib::Request& req, httplib::Response& res) {
            if (!take_download_turn()) {
                refuse(res, 503, "other downloads are under way: try again");
                return;
            }
            reply copy = run_.query(req.path);
            // The library takes a provider of no length for one that ends when it says so.
            if (copy.status != 200 || copy.body.empty()) {
                downloads_.release();
                send(res, std::move(copy));
                return;
            }
            // Held until the answer is written (or the connection ends): then its copy goes.
            auto body = std::make_shared<std::string>(std::move(copy.body));
            res.set_header("Cache-Control", "no-store");
            res.set_content_provider(
                body->size(), "text/plain",
                [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    return sink.write(body->data() + offset, length);
                },
                [this](bool) { downloads_.release(); });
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
    // The page may not be framed by another site's: its event stream would count as the page's.
    const httplib::Headers own_frames_only = {{"Content-Security-Policy", "frame-ancestors 'self'"},
                                              {"X-Frame-Options", "SAMEORIGIN"}};
    s.set_mount_point("/javascript/chart.js", chart_js_folder, own_frames_only);
    s.set_mount_point("/", page_.string(), own_frames_only);
}

std::optional<std::string> http_interface::bind() {
    if (auto reason = front_.bind()) {
        return reason;
    }
    port_ = front_.port();
    server_->set_socket(front_.listening_socket());
    return std::nullopt;
}

void http_interface::start() {
    front_.start();
}

bool http_interface::take_download_turn() {
    // In short waits, so that a download waiting for its turn never holds up the stop.
    for (auto waited = std::chrono::milliseconds{0}; waited < download_wait;
         waited += download_poll) {
        if (stopping_.load()) {
            return false;
        }
        if (downloads_.try_acquire_for(download_poll)) {
            return true;
        }
    }
    return false;
}

void http_interface::stop() {
    stopping_.store(true);
    server_->set_socket(-1);  // event streams end at their next turn
    front_.stop();
}

}  // namespace live
