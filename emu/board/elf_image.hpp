#pragma once
// The firmware image as the linker wrote it: its loadable segments at their load addresses and
// its symbol table, read with libelf.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu {

struct image_segment {
    std::uint32_t load_address;
    std::vector<std::uint8_t> bytes;
};

struct image_symbol {
    std::string name;       // as in the table (mangled)
    std::string demangled;  // or the name itself
    std::uint32_t value;
    std::uint32_t size;
};

class elf_image {
  public:
    // Reads the file; an unreadable or non-ARM image gives a reason in error.
    static std::optional<elf_image> load(const std::string& path, std::string& error);

    const std::vector<image_segment>& segments() const { return segments_; }
    const std::vector<image_symbol>& symbols() const { return symbols_; }
    // The first symbol whose name or demangled name is exactly name, or whose demangled name
    // starts with name followed by "(" (a function of that name).
    const image_symbol* find(const std::string& name) const;

  private:
    std::vector<image_segment> segments_;
    std::vector<image_symbol> symbols_;
};

}  // namespace emu
