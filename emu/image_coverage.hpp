#pragma once
// --coverage FILE: what the image's code ran, counted against its DWARF line table and written
// as an LCOV trace after the run. The hook on every instruction exists only with the option.
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "board/elf_image.hpp"
#include "core/machine.hpp"
#include "coverage/coverage_recorder.hpp"
#include "coverage/source_map.hpp"

namespace emulator {

class image_coverage {
  public:
    // The image's source map; a one-line reason where it has no line table.
    static std::variant<std::unique_ptr<image_coverage>, std::string> prepare(
        const std::string& path, const emu::elf_image& image);

    // Counts what core runs from now on, adding to what the machines before it ran.
    void follow(emu::machine& core) { recorder_.attach(core); }
    // Before the machine followed goes away.
    void stop_following() { recorder_.detach(); }
    // The trace file, written to file (which stays open).
    void write(std::FILE* file) const;

    explicit image_coverage(emu::coverage::source_map map)
        : map_{std::move(map)}, recorder_{map_} {}

  private:
    emu::coverage::source_map map_;
    emu::coverage::coverage_recorder recorder_;
};

}  // namespace emulator
