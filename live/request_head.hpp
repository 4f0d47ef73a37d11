#pragma once
// A request's head as the server's front reads it, before cpp-httplib sees it. The library reads
// loosely where HTTP is strict (a header line without a colon is skipped, the first of two
// Content-Lengths wins, a NUL in the path ends it) and serves what the board never needs
// (ranges, compressed bodies); so the front reads the head once, refuses what is malformed or
// not for this server, and hands the library a head that reads one way only.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace live {

// One line of the head, as the library reads at most; the whole head; its header lines. A
// browser's head is about a kilobyte: its cookies for 127.0.0.1 (any local site's) fit too.
inline constexpr std::size_t max_head_line_bytes = 8192;
inline constexpr std::size_t max_head_bytes = 16384;
inline constexpr std::size_t max_header_lines = 64;

// Where the head ends in what has come so far: its length with the empty line, or none yet;
// too_large once a line or the whole is over its limit without an end.
struct head_scan {
    enum class state { incomplete, complete, too_large } found = state::incomplete;
    std::size_t length = 0;
    bool request_line_too_long = false;
};
head_scan scan_head(std::string_view received);

// The names this server answers to in Host: 127.0.0.1, localhost, the address served, and the
// address the connection came in on (which, served on 0.0.0.0, is one of this machine's).
struct server_names {
    int port = 0;
    std::string served_host;
    std::string local_host;
};

struct head_refusal {
    int status;
    std::string reason;  // one line, no newline
};

// Which workers answer a request, so that no kind of request can take the others' turn: the
// event streams (held open for as long as the page is), the run's small answers and requests
// (the page's own way in, answered in milliseconds), and files (the page's, the downloads:
// large, and as slow as their reader).
enum class lane { events, run, files };
inline constexpr std::size_t lane_count = 3;

struct taken_head {
    std::string head;  // for the library: the request line and kept headers, CRLF, CRLF
    live::lane lane = lane::files;
};

// head: what scan_head found complete, its empty line included.
std::variant<taken_head, head_refusal> check_head(std::string_view head, const server_names& names);

}  // namespace live
