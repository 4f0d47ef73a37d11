/*
 * Decodes a client's request bytes strictly in order, driving the pins as it goes, so that each
 * reply shows the level that the requests before it left.
 */
#include "jtag/remote_bitbang.hpp"

namespace emu::jtag {

bool remote_bitbang::feed(std::span<const char> bytes, std::string& replies) {
    for (const char c : bytes) {
        if (quit_) {
            return false;
        }
        if (c >= '0' && c <= '7') {
            // '6' gives 110 in binary: TCK and TMS high, TDI low.
            const int value = c - '0';
            pins_.drive((value & 4) != 0, (value & 2) != 0, (value & 1) != 0);
        } else if (c == 'R') {
            replies.push_back(pins_.tdo() ? '1' : '0');
        } else if (c >= 'r' && c <= 'u') {
            const int value = c - 'r';
            pins_.set_resets((value & 2) != 0, (value & 1) != 0);
        } else if (c == 'B' || c == 'b') {
            led_ = c == 'B';
        } else if (c == 'Q') {
            quit_ = true;
        } else if (c != '\n' && c != '\r') {
            ++unknown_;
        }
    }
    return !quit_;
}

// The count of unknown bytes runs on.
void remote_bitbang::restart() {
    quit_ = false;
    led_ = false;
}

}  // namespace emu::jtag
