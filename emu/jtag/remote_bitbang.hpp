#pragma once
// openocd's remote_bitbang protocol (its manual's "remote_bitbang" adapter): one ASCII byte a
// request. '0'..'7' drive TCK, TMS and TDI (4, 2 and 1 of the digit's value); 'R' reads TDO,
// answered '0' or '1'; 'r', 's', 't', 'u' set the reset lines (TRST asserted for 2 and SRST for
// 1 of the letter's offset from 'r'); 'B' and 'b' turn the adapter's LED on and off; 'Q' ends
// the session. Any other byte (the SWD requests, which this JTAG-only chip has no use for, too)
// is ignored and counted.
#include <cstdint>
#include <span>
#include <string>

namespace emu::jtag {

// The adapter's lines as the chip sees them.
class jtag_pins {
  public:
    virtual ~jtag_pins() = default;
    virtual void drive(bool tck, bool tms, bool tdi) = 0;
    virtual bool tdo() = 0;
    // true: the line is asserted (nTRST, NRST low).
    virtual void set_resets(bool trst, bool srst) = 0;
};

class remote_bitbang {
  public:
    explicit remote_bitbang(jtag_pins& pins) : pins_{pins} {}

    // Each byte in order, the replies appended to replies. After 'Q' nothing more is taken:
    // it returns false, and quit() is true.
    bool feed(std::span<const char> bytes, std::string& replies);
    bool quit() const { return quit_; }
    bool led() const { return led_; }
    std::uint64_t unknown_bytes() const { return unknown_; }
    // A new session: as a client finds the adapter.
    void restart();

  private:
    jtag_pins& pins_;
    bool quit_ = false;
    bool led_ = false;
    std::uint64_t unknown_ = 0;
};

}  // namespace emu::jtag
