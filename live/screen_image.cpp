#include "live/screen_image.hpp"

#include <cstdio>
#include <cstdlib>

#include "scenario/png_writer.hpp"

namespace live {

std::string png_of(const scenario::picture& screen, scenario::png_effort effort) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = ::open_memstream(&data, &size);
    if (memory == nullptr) {
        return {};
    }
    const bool written = scenario::write_png(screen, memory, effort);
    std::fclose(memory);
    std::string bytes = written ? std::string{data, size} : std::string{};
    std::free(data);  // NOLINT(cppcoreguidelines-no-malloc): open_memstream's buffer
    return bytes;
}

std::string base64(std::string_view bytes) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t k = 0; k < bytes.size(); k += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - k);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j) {
            group =
                group << 8 |
                (j < n ? static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k + j])) : 0U);
        }
        for (std::size_t j = 0; j < 4; ++j) {
            out += j <= n ? digits[(group >> (18 - 6 * j)) & 0x3FU] : '=';
        }
    }
    return out;
}

}  // namespace live
