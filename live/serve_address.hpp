#pragma once
// Where a live run serves its page: "--serve [ADDR:]PORT".
#include <string>
#include <string_view>
#include <variant>

namespace live {

struct serve_address {
    std::string host;  // a dotted IPv4 address
    int port;          // 0: any free port, reported when the server is up
};

// "PORT" (on 127.0.0.1) or "ADDR:PORT", ADDR a dotted IPv4 address or localhost, PORT a whole
// number in 0..65535. A one-line reason if not.
std::variant<serve_address, std::string> parse_serve_address(std::string_view text);

}  // namespace live
