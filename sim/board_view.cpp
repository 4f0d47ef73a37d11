#include "board_view.hpp"

namespace simulator {

scenario::drive_levels drive_levels_on(sim::world& board) {
    return {board.gpio.pin(stm32::device::pd12).output_level,
            board.gpio.pin(stm32::device::pd13).output_level,
            board.gpio.pin(stm32::device::pd14).output_level,
            board.gpio.pin(stm32::device::pd15).output_level};
}

void connect_sensor(sim::world& board, std::optional<scenario::scripted_counts>& counts,
                    std::optional<scenario::cuff_model>& cuff,
                    const std::optional<kernel::clock_reading>& fails_from) {
    board.set_count_source([&board, &counts, &cuff, &fails_from](kernel::clock_reading t) {
        board.converters[0].never_finishes =
            board.converters[0].never_finishes || (fails_from && t >= *fails_from);
        return counts ? counts->next() : cuff->sensor_count(board.last_wake_up());
    });
}

void follow_drive_lines(sim::world& board, std::optional<scenario::cuff_model>& cuff,
                        const scenario::event& e) {
    const bool line_event =
        e.kind == scenario::event_kind::line_set || e.kind == scenario::event_kind::line_cleared;
    if (cuff && line_event) {
        cuff->set_lines(board.last_wake_up(), drive_levels_on(board));
    }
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
