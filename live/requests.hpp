#pragma once
// The bodies of the requests that change a live run: JSON objects, checked strictly (no
// unknown member, no value of the wrong type or out of its range) before the run sees them.
#include <cstddef>
#include <string_view>
#include <variant>

#include "live/commands.hpp"

namespace live {

// Larger bodies are refused unread: every request fits in far less.
inline constexpr std::size_t max_body_bytes = 1024;

// The command that a POST to path ("/api/press", ...) with body asks for, or why not: 404 for a
// path that takes no POST, 400 for a body that is not what the path takes.
std::variant<command, refused_request> parse_request(std::string_view path, std::string_view body);

}  // namespace live
