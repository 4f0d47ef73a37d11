#pragma once
// The emulated board with the real image, served live (--serve); with --jtag, a blank one too.
#include <optional>

#include "board/elf_image.hpp"
#include "image_coverage.hpp"
#include "jtag_link.hpp"
#include "options.hpp"
#include "scenario/counts_file.hpp"

namespace emulator {

// image null: a blank board, which only a debugger's link (jtag) makes sense of.
// The exit status of serve (live/live_run.hpp), or 2 for options a live run does not take or a
// coverage file that cannot be written. coverage, if given, follows every restart's board and
// is written when the server ends; jtag, if given, serves every restart's board to its debugger
// from the live run's loop.
int serve_live(const options& opts, const emu::elf_image* image,
               const std::optional<scenario::scripted_counts>& counts,
               image_coverage* coverage = nullptr, jtag_link* jtag = nullptr);

}  // namespace emulator
