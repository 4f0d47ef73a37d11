#include "board_view.hpp"

namespace simulator {

scenario::drive_levels drive_levels_on(sim::world& board) {
    return {board.gpio.pin(stm32::device::pd12).output_level,
            board.gpio.pin(stm32::device::pd13).output_level,
            board.gpio.pin(stm32::device::pd14).output_level,
            board.gpio.pin(stm32::device::pd15).output_level};
}

scenario::picture picture_of(const board::frame_buffer& shown) {
    scenario::picture out;
    for (int y = 0; y < scenario::picture::height; ++y) {
        for (int x = 0; x < scenario::picture::width; ++x) {
            const std::uint32_t argb = shown.at(x, y) == board::colour_index::text
                                           ? board::text_argb
                                           : board::background_argb;
            out.pixels[static_cast<std::size_t>(y) * scenario::picture::width +
                       static_cast<std::size_t>(x)] = argb & 0x00FF'FFFFU;
        }
    }
    return out;
}

}  // namespace simulator
