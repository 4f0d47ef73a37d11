#pragma once
// A file from outside read a chunk at a time, so that a reader holds no more than a chunk and
// its own state, and one too long for it (or without end, as /dev/zero) is refused at its limit.
#include <array>
#include <cstddef>
#include <istream>
#include <span>

namespace scenario {

enum class chunked_end { whole, too_long, unreadable, stopped };

// Hands what in holds to take (bool take(std::span<const char>): false stops the reading) until
// its end; too_long as soon as more than limit bytes have come, before take sees any of them.
template <typename Take>
chunked_end read_in_chunks(std::istream& in, std::size_t limit, Take take) {
    std::array<char, std::size_t{64} * 1024> chunk{};
    std::size_t total = 0;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());  // 0..chunk.size()
        total += got;
        if (total > limit) {
            return chunked_end::too_long;
        }
        if (!take(std::span<const char>{chunk.data(), got})) {
            return chunked_end::stopped;
        }
    }
    return in.bad() ? chunked_end::unreadable : chunked_end::whole;
}

}  // namespace scenario
