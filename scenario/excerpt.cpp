#include "scenario/excerpt.hpp"

namespace scenario {

std::string excerpt(std::string_view text, std::size_t longest) {
    std::string out;
    for (const char c : text.substr(0, longest)) {
        const auto code = static_cast<unsigned char>(c);
        out += code >= 32 && code < 127 ? c : '?';
    }
    if (text.size() > longest) {
        out += "...";
    }
    return out;
}

}  // namespace scenario
