#pragma once
// The screen as a person sees it: 240 x 320 pixels of 0x00RRGGBB, row after row.
#include <cstdint>
#include <vector>

namespace scenario {

struct picture {
    static constexpr int width = 240;
    static constexpr int height = 320;
    std::vector<std::uint32_t> pixels =
        std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, 0);

    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
    }
    friend bool operator==(const picture&, const picture&) = default;
};

}  // namespace scenario
