#include "coverage/lcov_trace.hpp"

#include <array>
#include <map>
#include <vector>

namespace emu::coverage {

namespace {

struct file_record {
    std::map<std::uint32_t, std::uint64_t> lines;  // line: entries
    std::vector<std::size_t> functions;
    std::map<std::uint32_t, std::vector<std::size_t>> branches;  // line: branches by address
};

}  // namespace

void write_lcov(std::ostream& out, const source_map& map, const coverage_counts& counts,
                const std::string& test_name, const std::function<bool(const std::string&)>& keep) {
    const auto& locations = map.locations();
    std::map<std::string, file_record> files;
    // Only the lines some instruction belongs to: a row of the table that owns no code is none.
    for (const source_map::instruction& i : map.instructions()) {
        if (i.location != source_map::none) {
            const source_location& at = locations[static_cast<std::size_t>(i.location)];
            files[at.file].lines[at.line] =
                counts.line_entries[static_cast<std::size_t>(i.location)];
        }
    }
    for (std::size_t f = 0; f < map.functions().size(); ++f) {
        const std::int32_t location = map.functions()[f].location;
        if (location != source_map::none) {
            files[locations[static_cast<std::size_t>(location)].file].functions.push_back(f);
        }
    }
    for (std::size_t b = 0; b < map.branches().size(); ++b) {
        const std::int32_t location = map.branches()[b].location;
        if (location != source_map::none) {
            const source_location& at = locations[static_cast<std::size_t>(location)];
            files[at.file].branches[at.line].push_back(b);
        }
    }

    out << "TN:" << test_name << '\n';
    for (const auto& [file, record] : files) {
        if (!keep(file)) {
            continue;
        }
        out << "SF:" << file << '\n';
        std::size_t functions_hit = 0;
        for (const std::size_t f : record.functions) {
            const source_map::function& function = map.functions()[f];
            out << "FN:" << locations[static_cast<std::size_t>(function.location)].line << ','
                << function.name << '\n';
        }
        for (const std::size_t f : record.functions) {
            out << "FNDA:" << counts.calls[f] << ',' << map.functions()[f].name << '\n';
            functions_hit += counts.calls[f] > 0 ? 1U : 0U;
        }
        out << "FNF:" << record.functions.size() << '\n' << "FNH:" << functions_hit << '\n';
        std::size_t branches_found = 0;
        std::size_t branches_hit = 0;
        for (const auto& [line, branches] : record.branches) {
            // One block for each conditional instruction of the line, its branch 0 taken and 1
            // not; "-" for both where the instruction never ran.
            for (std::size_t block = 0; block < branches.size(); ++block) {
                const std::array<std::uint64_t, 2>& outcomes = counts.branches[branches[block]];
                const bool reached = outcomes[0] + outcomes[1] > 0;
                for (std::size_t outcome = 0; outcome < outcomes.size(); ++outcome) {
                    out << "BRDA:" << line << ',' << block << ',' << outcome << ',';
                    if (reached) {
                        out << outcomes[outcome];
                    } else {
                        out << '-';
                    }
                    out << '\n';
                    ++branches_found;
                    branches_hit += outcomes[outcome] > 0 ? 1U : 0U;
                }
            }
        }
        out << "BRF:" << branches_found << '\n' << "BRH:" << branches_hit << '\n';
        std::size_t lines_hit = 0;
        for (const auto& [line, entries] : record.lines) {
            out << "DA:" << line << ',' << entries << '\n';
            lines_hit += entries > 0 ? 1U : 0U;
        }
        out << "LF:" << record.lines.size() << '\n' << "LH:" << lines_hit << '\n';
        out << "end_of_record\n";
    }
}

}  // namespace emu::coverage
