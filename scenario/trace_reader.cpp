#include "scenario/trace_reader.hpp"

#include <fstream>
#include <limits>

#include "scenario/number_text.hpp"

namespace scenario {

std::variant<std::vector<trace_entry>, refusal> read_trace(std::istream& in,
                                                           const std::string& name) {
    std::vector<trace_entry> entries;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const auto space = line.find(' ');
        const auto us = space == std::string::npos
                            ? std::nullopt
                            : parse_whole_number(std::string_view{line}.substr(0, space));
        if (!us || *us > std::numeric_limits<std::int64_t>::max() || space + 1 == line.size()) {
            // Appended piece by piece: GCC 12 at -O2 flags a chain of + with a false -Wrestrict.
            std::string reason = name;
            reason += ':';
            reason += std::to_string(number);
            reason += ": not an event: ";
            reason += line;
            return refusal{reason};
        }
        entries.push_back({static_cast<std::int64_t>(*us), line.substr(space + 1)});
    }
    if (in.bad()) {
        return refusal{name + ": cannot be read"};
    }
    return entries;
}

std::variant<std::vector<trace_entry>, refusal> read_trace(const std::string& path) {
    std::ifstream in{path};
    if (!in) {
        return refusal{path + ": cannot be opened"};
    }
    return read_trace(in, path);
}

}  // namespace scenario
