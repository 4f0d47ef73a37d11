#include "scenario/counts_file.hpp"

#include <array>
#include <charconv>
#include <fstream>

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
    std::array<char, std::size_t{64} * 1024> chunk{};
    std::size_t total = 0;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        total += got;
        if (total > max_counts_file_bytes) {
            return refusal{"counts file '" + name + "' is larger than " +
                           std::to_string(max_counts_file_bytes / (std::size_t{1024} * 1024)) +
                           " MiB"};
        }
        for (std::size_t k = 0; k < got; ++k) {
            const char c = chunk[k];
            if (!is_space(c)) {
                word += c;
                if (word.size() > longest_count) {
                    return bad_word();
                }
            } else if (!end_word()) {
                return bad_word();
            }
        }
    }
    if (in.bad()) {
        return refusal{"cannot read counts file '" + name + "'"};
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
