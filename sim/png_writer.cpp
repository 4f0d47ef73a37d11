#include "png_writer.hpp"

#include <png.h>

#include <array>
#include <cstdio>
#include <vector>

namespace simulator {

namespace {

std::array<png_byte, 3> rgb_of(board::colour_index colour) {
    const std::uint32_t argb =
        colour == board::colour_index::text ? board::text_argb : board::background_argb;
    return {static_cast<png_byte>(argb >> 16), static_cast<png_byte>(argb >> 8),
            static_cast<png_byte>(argb)};
}

}  // namespace

bool write_png(const board::frame_buffer& screen, std::FILE* file) {
    std::vector<png_byte> row(static_cast<std::size_t>(board::screen_width) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, board::screen_width, board::screen_height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::int32_t y = 0; y < board::screen_height; ++y) {
        for (std::int32_t x = 0; x < board::screen_width; ++x) {
            const auto rgb = rgb_of(screen.at(x, y));
            std::copy(rgb.begin(), rgb.end(), row.begin() + static_cast<std::ptrdiff_t>(x) * 3);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace simulator
