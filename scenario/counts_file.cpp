#include "scenario/counts_file.hpp"

#include <array>
#include <charconv>
#include <fstream>

#include "scenario/chunked_input.hpp"
#include "scenario/excerpt.hpp"

namespace scenario {

namespace {

// "4095": no count is longer.
constexpr std::size_t longest_count = 4;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::variant<std::vector<std::uint16_t>, refusal> read_counts(std::istream& in,
                                                              const std::string& name) {
    std::vector<std::uint16_t> counts;
    std::string word;
    auto bad_word = [&] {
        return refusal{"counts file '" + name + "': count " + std::to_string(counts.size() + 1) +
                       " '" + excerpt(word, longest_count) + "'" + " is not a whole number in 0.." +
                       std::to_string(max_count)};
    };
    auto end_word = [&]() -> bool {
        if (word.empty()) {
            return true;
        }
        unsigned value = 0;
        const char* end = word.data() + word.size();
        const auto [rest, error] = std::from_chars(word.data(), end, value);
        if (error != std::errc{} || rest != end || value > max_count) {
            return false;
        }
        counts.push_back(static_cast<std::uint16_t>(value));
        word.clear();
        return true;
    };
    const chunked_end end =
        read_in_chunks(in, max_counts_file_bytes, [&](std::span<const char> bytes) {
            for (const char c : bytes) {
                if (!is_space(c)) {
                    word += c;
                    if (word.size() > longest_count) {
                        return false;
                    }
                } else if (!end_word()) {
                    return false;
                }
            }
            return true;
        });
    switch (end) {
        case chunked_end::too_long:
            return refusal{"counts file '" + name + "' is larger than " +
                           std::to_string(max_counts_file_bytes / (std::size_t{1024} * 1024)) +
                           " MiB"};
        case chunked_end::unreadable:
            return refusal{"cannot read counts file '" + name + "'"};
        case chunked_end::stopped:
            return bad_word();
        case chunked_end::whole:
            break;
    }
    if (!end_word()) {
        return bad_word();
    }
    if (counts.empty()) {
        return refusal{"counts file '" + name + "' holds no count"};
    }
    return counts;
}

std::variant<std::vector<std::uint16_t>, refusal> read_counts(const std::string& path) {
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        return refusal{"cannot read counts file '" + path + "'"};
    }
    return read_counts(file, path);
}

std::variant<std::optional<scripted_counts>, refusal> load_counts(
    const std::optional<std::string>& path) {
    if (!path) {
        return std::optional<scripted_counts>{};
    }
    auto read = read_counts(*path);
    if (auto* refused = std::get_if<refusal>(&read)) {
        return std::move(*refused);
    }
    return std::optional<scripted_counts>{std::move(std::get<std::vector<std::uint16_t>>(read))};
}

}  // namespace scenario
