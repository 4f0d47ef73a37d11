#include "live/serve_address.hpp"

#include <arpa/inet.h>

#include <cstdint>

#include "scenario/number_text.hpp"

namespace live {

std::variant<serve_address, std::string> parse_serve_address(std::string_view text) {
    std::string reason{"'"};
    reason += text;
    reason += "' is not [ADDR:]PORT: ";
    const auto colon = text.rfind(':');
    const std::string_view port_text =
        colon == std::string_view::npos ? text : text.substr(colon + 1);
    std::string host =
        colon == std::string_view::npos ? "127.0.0.1" : std::string{text.substr(0, colon)};
    const auto port = scenario::parse_whole_number(port_text);
    if (!port || *port > 65535) {
        return reason + "PORT is a whole number in 0..65535";
    }
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1) {
        return reason + "ADDR is a dotted IPv4 address or localhost";
    }
    // The kernel lets a stream socket bind these, and nobody can connect to it there: a
    // multicast group (224/4), the reserved block (240/4, with the broadcast address), or a
    // "this network" address but 0.0.0.0 (every address of this machine).
    const std::uint32_t a = ntohl(parsed.s_addr);
    if (a >= 0xE000'0000 || (a >> 24 == 0 && a != 0)) {
        std::string refused{"'"};
        refused += text;
        refused += "': ";
        refused += host;
        refused += " is no address of this machine: nobody can connect there";
        return refused;
    }
    return serve_address{host, static_cast<int>(*port)};
}

}  // namespace live
