#include "live/request_head.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "live/requests.hpp"

namespace live {

namespace {

head_refusal bad(const std::string& reason) {
    return {400, reason};
}

// RFC 9110's token characters: a method, a header's name.
bool is_token(std::string_view text) {
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::ranges::all_of(text, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               extra.find(c) != std::string_view::npos;
    });
}

bool has_control(std::string_view text) {
    return std::ranges::any_of(text, [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

std::string lower(std::string_view text) {
    std::string out{text};
    std::ranges::transform(out, out.begin(),
                           [](char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Whether the path, percent-decoded as the library decodes it, holds a NUL.
bool decodes_to_nul(std::string_view path) {
    for (std::size_t k = 0; k + 2 < path.size(); ++k) {
        if (path[k] == '%' && path[k + 1] == '0' && path[k + 2] == '0') {
            return true;
        }
    }
    return false;
}

// A short, printable excerpt of what a client sent, for a reason.
std::string excerpt(std::string_view text) {
    std::string out;
    for (const char c : text.substr(0, 60)) {
        out += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return out + (text.size() > 60 ? "..." : "");
}

bool names_server(std::string_view host, const server_names& names) {
    const auto colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(names.port)) {
        return false;
    }
    const std::string_view name = host.substr(0, colon);
    return name == "localhost" || name == "127.0.0.1" || name == names.served_host ||
           name == names.local_host;
}

struct header {
    std::string name;  // lower case
    std::string_view value;
    std::string_view line;
};

}  // namespace

head_scan scan_head(std::string_view received) {
    head_scan scan;
    std::size_t start = 0;
    while (true) {
        const std::size_t newline = received.find('\n', start);
        const std::size_t line_end = newline == std::string_view::npos ? received.size() : newline;
        if (line_end - start > max_head_line_bytes) {
            scan.found = head_scan::state::too_large;
            scan.request_line_too_long = start == 0;
            return scan;
        }
        if (newline == std::string_view::npos) {
            break;
        }
        std::string_view line = received.substr(start, newline - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        start = newline + 1;
        if (line.empty()) {
            scan.found =
                start > max_head_bytes ? head_scan::state::too_large : head_scan::state::complete;
            scan.length = start;
            return scan;
        }
    }
    if (received.size() > max_head_bytes) {
        scan.found = head_scan::state::too_large;
    }
    return scan;
}

std::variant<taken_head, head_refusal> check_head(std::string_view head,
                                                  const server_names& names) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < head.size();) {
        const std::size_t newline = head.find('\n', start);
        std::string_view line = head.substr(start, newline - start);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        start = newline == std::string_view::npos ? head.size() : newline + 1;
        if (line.empty()) {
            break;
        }
        lines.push_back(line);
    }
    if (lines.empty()) {
        return bad("no request line");
    }
    if (lines.size() - 1 > max_header_lines) {
        return head_refusal{431, "more than " + std::to_string(max_header_lines) + " header lines"};
    }

    // METHOD SP TARGET SP HTTP/1.x
    const std::string_view request_line = lines.front();
    const auto first_space = request_line.find(' ');
    const auto last_space = request_line.rfind(' ');
    if (first_space == std::string_view::npos || last_space == first_space) {
        return bad("not a request line: '" + excerpt(request_line) + "'");
    }
    const std::string_view method = request_line.substr(0, first_space);
    const std::string_view target =
        request_line.substr(first_space + 1, last_space - first_space - 1);
    const std::string_view version = request_line.substr(last_space + 1);
    if (!is_token(method) || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
        return bad("not an HTTP/1.x request line: '" + excerpt(request_line) + "'");
    }
    if (target.empty() || target.front() != '/' || has_control(target) ||
        target.find_first_of(" \t") != std::string_view::npos) {
        return bad("the target is not a path: '" + excerpt(target) + "'");
    }
    const std::string_view path = target.substr(0, target.find('?'));
    if (decodes_to_nul(path)) {
        return bad("a NUL in the path");
    }

    std::vector<header> headers;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string_view line = lines[k];
        if (line.front() == ' ' || line.front() == '\t') {
            return bad("a folded header line: '" + excerpt(line) + "'");
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) {
            return bad("a header line without ':': '" + excerpt(line) + "'");
        }
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (!is_token(name)) {
            return bad("not a header's name: '" + excerpt(name) + "'");
        }
        if (has_control(value)) {
            return bad("a control character in header " + std::string{name});
        }
        headers.push_back({lower(name), value, line});
    }
    const auto all = [&](std::string_view name) {
        std::vector<const header*> found;
        for (const header& h : headers) {
            if (h.name == name) {
                found.push_back(&h);
            }
        }
        return found;
    };
    const auto single = [&](std::string_view name) -> std::optional<std::string_view> {
        const auto found = all(name);
        return found.empty() ? std::nullopt : std::optional{found.front()->value};
    };
    for (const char* name : {"host", "content-length", "transfer-encoding", "origin"}) {
        if (all(name).size() > 1) {
            return bad(std::string{"more than one "} + name + " header");
        }
    }

    const auto host = single("host");
    if (!host) {
        return bad("no Host header");
    }
    if (!names_server(*host, names)) {
        return head_refusal{403, "Host '" + excerpt(*host) + "' does not name this server"};
    }
    const bool reads = method == "GET" || method == "HEAD";
    if (!reads && method != "POST") {
        return head_refusal{404, "no such path: " + std::string{method} + " " + excerpt(path)};
    }
    if (single("content-encoding")) {
        return head_refusal{415, "a request body is taken as it is: no Content-Encoding"};
    }
    const auto length = single("content-length");
    const auto coding = single("transfer-encoding");
    if (length && coding) {
        return bad("both Content-Length and Transfer-Encoding");
    }
    if (coding && lower(*coding) != "chunked") {
        return head_refusal{501, "Transfer-Encoding '" + excerpt(*coding) + "' is not taken"};
    }
    if (length) {
        if (length->empty() || length->size() > 18 ||
            !std::ranges::all_of(*length, [](char c) { return c >= '0' && c <= '9'; })) {
            return bad("Content-Length is not a whole number: '" + excerpt(*length) + "'");
        }
        if (std::stoull(std::string{*length}) > max_body_bytes) {
            return head_refusal{
                413, "the body is larger than " + std::to_string(max_body_bytes) + " bytes"};
        }
    }
    // Fetch metadata: a request that another site's page made (a frame, a form, a fetch) never
    // reaches the run, nor takes one of its event streams; "same-site" is another origin of
    // this machine, such as another port.
    const bool api = path.starts_with("/api/");
    if (const auto site = single("sec-fetch-site");
        api && site && (*site == "cross-site" || *site == "same-site")) {
        return head_refusal{
            403, "a request from another site (Sec-Fetch-Site: " + std::string{*site} + ")"};
    }
    if (const auto origin = single("origin"); origin && !reads) {
        if (!origin->starts_with("http://") || !names_server(origin->substr(7), names)) {
            return head_refusal{403, "Origin '" + excerpt(*origin) + "' is not this page's"};
        }
    }

    // The head for the library: no ranges (the whole file is answered), and a length for a
    // POST without a body, which the library would otherwise refuse.
    taken_head taken;
    taken.head.reserve(head.size() + 24);
    taken.head.append(request_line).append("\r\n");
    for (const header& h : headers) {
        if (h.name != "range" && h.name != "if-range") {
            taken.head.append(h.line).append("\r\n");
        }
    }
    if (!reads && !length && !coding) {
        taken.head.append("Content-Length: 0\r\n");
    }
    taken.head.append("\r\n");
    if (path == "/api/events") {
        taken.lane = lane::events;
    } else if (api && path != "/api/trace.txt" && path != "/api/waveform.vcd") {
        taken.lane = lane::run;
    }
    return taken;
}

}  // namespace live
