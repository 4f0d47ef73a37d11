// The list of Korotkoff points under the live reading.
#include "board/kernel.hpp"
#include "korotkoff.hpp"
#include "monitor.hpp"
#include "reading_line.hpp"

void monitor::list_korotkoff_points() {
    for (std::int32_t i = korotkoff::first_index; i <= korotkoff::last_index; ++i) {
        // Slots hold 0 or recorded pressures of 0..247 mmHg: never negative.
        var_a = static_cast<std::uint32_t>(pressurearray[i]);
        var_b = static_cast<std::uint32_t>(pressurearray[i + 1]);
        var_c = static_cast<std::uint32_t>(pressurearray[i + 2]);
        if (korotkoff::is_point(var_a, var_b, var_c)) {
            // inc grows by 25 a line and at most 130 lines a scan, reset each measurement:
            // far below 2^31.
            reading_line::print(0, static_cast<std::int32_t>(inc), var_b, " mmHg-korot");
            inc = inc + korotkoff_line_spacing;
        }
        kernel::delay_for(search_step_ms);
    }
}
