#pragma once
// The run so far, for the page's downloads: its trace and its waveform in the forms the
// programs write to files. Both are kept in memory up to a limit; past it they stop growing
// (the waveform says so in a comment; the trace, whose every line is an event, does not).
#include <cstddef>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scenario/event.hpp"
#include "scenario/vcd_writer.hpp"

namespace live {

class recording {
  public:
    // Each of the trace and the waveform may grow to this; hours of a run at 1x.
    static constexpr std::size_t limit_bytes = std::size_t{64} << 20;

    explicit recording(const std::vector<std::string>& waveform_comments);

    // The event's trace line (empty if the trace leaves it out) after recording it.
    std::string on_event(const scenario::event& e);
    void pressure(kernel::clock_reading t, double mmhg);

    const std::string& trace() const { return trace_; }
    std::string waveform() const { return waveform_.str(); }
    bool full() const { return trace_full_ || waveform_full_; }

  private:
    bool room_for_waveform();

    std::string trace_;
    bool trace_full_ = false;
    std::ostringstream waveform_;
    std::unique_ptr<scenario::vcd_writer> writer_;
    bool waveform_full_ = false;
};

}  // namespace live
