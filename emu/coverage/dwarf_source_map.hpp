#pragma once
// The source map of an image, read from its DWARF with elfutils' libdw: the line table for each
// instruction's line, the subprograms for the functions, and the ARM mapping symbols ($d, $t)
// for the literal pools that lie between the instructions.
#include <string>
#include <variant>

#include "board/elf_image.hpp"
#include "coverage/source_map.hpp"

namespace emu::coverage {

// The image at path, as image holds it; a one-line reason where it has no line table.
std::variant<source_map, std::string> read_source_map(const std::string& path,
                                                      const elf_image& image);

}  // namespace emu::coverage
