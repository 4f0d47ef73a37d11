#include "counts_file.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace simulator {

std::variant<std::vector<std::uint16_t>, refusal> read_counts(const std::string& path) {
    std::ifstream file{path, std::ios::binary};
    if (!file) {
        return refusal{"cannot read counts file '" + path + "'"};
    }
    std::vector<std::uint16_t> counts;
    std::string word;
    while (file >> word) {
        unsigned value = 0;
        const char* end = word.data() + word.size();
        const auto [rest, error] = std::from_chars(word.data(), end, value);
        if (error != std::errc{} || rest != end || value > 4095) {
            return refusal{"counts file '" + path + "': count " +
                           std::to_string(counts.size() + 1) + " '" + word +
                           "' is not a whole number in 0..4095"};
        }
        counts.push_back(static_cast<std::uint16_t>(value));
    }
    if (file.bad()) {
        return refusal{"cannot read counts file '" + path + "'"};
    }
    if (counts.empty()) {
        return refusal{"counts file '" + path + "' holds no count"};
    }
    return counts;
}

}  // namespace simulator
