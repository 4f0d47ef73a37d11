#pragma once
// A value-change dump of the drive lines, PA0 and the cuff pressure, for a waveform viewer.
#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "board/kernel.hpp"
#include "scenario/event.hpp"

namespace scenario {

class vcd_writer {
  public:
    // Writes the header, each comment (without "$end" in it) in a $comment block of its own;
    // the time scale is 1 us.
    vcd_writer(std::ostream& out, const std::vector<std::string>& comments);

    // Changes in time order; the same value again writes nothing.
    void on_event(const event& e);
    void pressure(kernel::clock_reading t, double mmhg);

  private:
    void at(kernel::clock_reading t);

    std::ostream& out_;
    std::int64_t written_time_ = -1;
    std::array<int, 5> levels_{-1, -1, -1, -1, -1};  // the four lines and PA0; -1 unknown
    double pressure_ = -1;
};

}  // namespace scenario
