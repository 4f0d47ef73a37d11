#include "scenario/png_writer.hpp"

#include <png.h>

#include <cstdio>
#include <vector>

namespace scenario {

bool write_png(const picture& screen, std::FILE* file, png_effort effort) {
    std::vector<png_byte> row(static_cast<std::size_t>(picture::width) * 3);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    if (effort == png_effort::fastest) {
        png_set_compression_level(png, 1);  // zlib's Z_BEST_SPEED
        // One filter, not libpng's trial of all five on every row, which costs more than the
        // compression; Sub suits a screen of flat runs.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    }
    png_set_IHDR(png, info, picture::width, picture::height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < picture::height; ++y) {
        for (int x = 0; x < picture::width; ++x) {
            const std::uint32_t rgb = screen.at(x, y);
            const auto at = static_cast<std::size_t>(x) * 3;
            row[at] = static_cast<png_byte>(rgb >> 16);
            row[at + 1] = static_cast<png_byte>(rgb >> 8);
            row[at + 2] = static_cast<png_byte>(rgb);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace scenario
