#include "image_coverage.hpp"

#include <filesystem>
#include <sstream>

#include "coverage/dwarf_source_map.hpp"
#include "coverage/lcov_trace.hpp"

namespace emulator {

std::variant<std::unique_ptr<image_coverage>, std::string> image_coverage::prepare(
    const std::string& path, const emu::elf_image& image) {
    auto read = emu::coverage::read_source_map(path, image);
    if (auto* reason = std::get_if<std::string>(&read)) {
        return std::move(*reason);
    }
    return std::make_unique<image_coverage>(std::get<emu::coverage::source_map>(std::move(read)));
}

void image_coverage::write(std::FILE* file) const {
    std::ostringstream text;
    // genhtml shows each file beside its source: one built elsewhere whose source is not on
    // this machine (the C library's) is left out.
    emu::coverage::write_lcov(
        text, map_, recorder_.counts(), "sevrin_emu", [](const std::string& source) {
            const std::filesystem::path path{source};
            std::error_code error;
            return path.is_absolute() && std::filesystem::is_regular_file(path, error);
        });
    const std::string bytes = text.str();
    std::fwrite(bytes.data(), 1, bytes.size(), file);
}

}  // namespace emulator
