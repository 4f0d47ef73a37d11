#include "coverage/dwarf_source_map.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "bus/memory_map.hpp"

namespace emu::coverage {

namespace {

bool in_flash(Dwarf_Addr address) {
    return address >= memory_map::flash_base &&
           address - memory_map::flash_base < memory_map::flash_size;
}

std::string normal_path(const char* path) {
    return std::filesystem::path{path}.lexically_normal().string();
}

// Each row of the table up to the next one, within its sequence; code outside flash is a
// section the linker dropped (placed at 0).
void add_lines(Dwarf_Die& unit, source_map& map) {
    Dwarf_Lines* lines = nullptr;
    std::size_t count = 0;
    if (dwarf_getsrclines(&unit, &lines, &count) != 0) {
        return;
    }
    for (std::size_t k = 0; k + 1 < count; ++k) {
        Dwarf_Line* row = dwarf_onesrcline(lines, k);
        Dwarf_Line* next = dwarf_onesrcline(lines, k + 1);
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
        bool end_sequence = false;
        int line = 0;
        if (row == nullptr || next == nullptr || dwarf_lineaddr(row, &low) != 0 ||
            dwarf_lineaddr(next, &high) != 0 || dwarf_lineendsequence(row, &end_sequence) != 0 ||
            end_sequence || dwarf_lineno(row, &line) != 0 || !in_flash(low) || high <= low ||
            !in_flash(high - 1)) {
            continue;
        }
        const char* file = dwarf_linesrc(row, nullptr, nullptr);
        const std::int32_t location =
            line > 0 && file != nullptr
                ? map.location(normal_path(file), static_cast<std::uint32_t>(line))
                : source_map::none;
        map.add_code(static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(high), location);
    }
}

const char* function_name(Dwarf_Die& die) {
    Dwarf_Attribute attribute{};
    for (const unsigned name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
        if (dwarf_attr_integrate(&die, name, &attribute) != nullptr) {
            if (const char* text = dwarf_formstring(&attribute)) {
                return text;
            }
        }
    }
    return dwarf_diename(&die);
}

void add_function(Dwarf_Die& die, source_map& map) {
    Dwarf_Addr entry = 0;
    const char* name = function_name(die);
    if (name == nullptr || dwarf_entrypc(&die, &entry) != 0 || !in_flash(entry)) {
        return;  // no code of its own (inlined everywhere), or code the linker dropped
    }
    source_map::function f;
    f.name = name;
    f.entry = static_cast<std::uint32_t>(entry);
    Dwarf_Addr base = 0;
    Dwarf_Addr low = 0;
    Dwarf_Addr high = 0;
    for (std::ptrdiff_t offset = 0;
         (offset = dwarf_ranges(&die, offset, &base, &low, &high)) > 0;) {
        if (in_flash(low) && high > low) {
            f.ranges.emplace_back(static_cast<std::uint32_t>(low),
                                  static_cast<std::uint32_t>(high));
        }
    }
    int line = 0;
    const char* file = dwarf_decl_file(&die);
    if (file != nullptr && dwarf_decl_line(&die, &line) == 0 && line > 0) {
        f.location = map.location(normal_path(file), static_cast<std::uint32_t>(line));
    }
    map.add_function(std::move(f));
}

// Every subprogram with code, in namespaces and classes too (not the inlined instances).
void add_functions(Dwarf_Die& parent, source_map& map, int depth) {
    Dwarf_Die child{};
    if (depth > 64 || dwarf_child(&parent, &child) != 0) {
        return;
    }
    do {
        const int tag = dwarf_tag(&child);
        if (tag == DW_TAG_subprogram) {
            add_function(child, map);
        }
        if (tag == DW_TAG_subprogram || tag == DW_TAG_namespace || tag == DW_TAG_class_type ||
            tag == DW_TAG_structure_type || tag == DW_TAG_union_type ||
            tag == DW_TAG_lexical_block) {
            add_functions(child, map, depth + 1);
        }
    } while (dwarf_siblingof(&child, &child) == 0);
}

// $d marks data up to the next mapping symbol ($t, $a or another $d).
void add_literal_pools(const elf_image& image, source_map& map) {
    std::vector<std::pair<std::uint32_t, bool>> marks;  // address, data
    for (const image_symbol& s : image.symbols()) {
        if (s.name.size() >= 2 && s.name[0] == '$' && (s.name.size() == 2 || s.name[2] == '.') &&
            (s.name[1] == 'd' || s.name[1] == 't' || s.name[1] == 'a')) {
            marks.emplace_back(s.value & ~1U, s.name[1] == 'd');
        }
    }
    std::sort(marks.begin(), marks.end());
    for (std::size_t k = 0; k < marks.size(); ++k) {
        if (marks[k].second) {
            const std::uint32_t end = k + 1 < marks.size() ? marks[k + 1].first : 0xFFFF'FFFEU;
            map.add_data(marks[k].first, end);
        }
    }
}

struct dwarf_closer {
    void operator()(Dwarf* d) const { dwarf_end(d); }
};

}  // namespace

std::variant<source_map, std::string> read_source_map(const std::string& path,
                                                      const elf_image& image) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return "cannot read image '" + path + "'";
    }
    source_map map;
    {
        const std::unique_ptr<Dwarf, dwarf_closer> dwarf{dwarf_begin(fd, DWARF_C_READ)};
        if (!dwarf) {
            ::close(fd);
            return "image '" + path + "' has no debug information for --coverage";
        }
        Dwarf_Off offset = 0;
        Dwarf_Off next = 0;
        std::size_t header_size = 0;
        while (dwarf_nextcu(dwarf.get(), offset, &next, &header_size, nullptr, nullptr, nullptr) ==
               0) {
            Dwarf_Die unit{};
            if (dwarf_offdie(dwarf.get(), offset + header_size, &unit) != nullptr) {
                add_lines(unit, map);
                add_functions(unit, map, 0);
            }
            offset = next;
        }
    }
    ::close(fd);
    if (map.locations().empty()) {
        return "image '" + path + "' has no line table for --coverage";
    }
    add_literal_pools(image, map);
    map.decode([&image](std::uint32_t address) -> std::optional<std::uint16_t> {
        for (const image_segment& s : image.segments()) {
            if (address >= s.load_address && address - s.load_address + 2 <= s.bytes.size()) {
                const std::size_t at = address - s.load_address;
                return static_cast<std::uint16_t>(s.bytes[at] | s.bytes[at + 1] << 8);
            }
        }
        return std::nullopt;
    });
    map.set_alias(memory_map::flash_size, memory_map::flash_base);
    return map;
}

}  // namespace emu::coverage
