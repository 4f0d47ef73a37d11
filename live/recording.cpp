#include "live/recording.hpp"

#include "scenario/trace_writer.hpp"

namespace live {

recording::recording(const std::vector<std::string>& waveform_comments)
    : writer_{std::make_unique<scenario::vcd_writer>(waveform_, waveform_comments)} {}

bool recording::room_for_waveform() {
    if (waveform_full_) {
        return false;
    }
    if (static_cast<std::size_t>(waveform_.tellp()) > limit_bytes) {
        waveform_full_ = true;
        waveform_ << "$comment the live run's waveform stops here: it reached its limit $end\n";
        return false;
    }
    return true;
}

std::string recording::on_event(const scenario::event& e) {
    std::string line = scenario::trace_line(e);
    if (!line.empty() && !trace_full_) {
        if (trace_.size() + line.size() + 1 > limit_bytes) {
            trace_full_ = true;
        } else {
            trace_ += line;
            trace_ += '\n';
        }
    }
    if (room_for_waveform()) {
        writer_->on_event(e);
    }
    return line;
}

void recording::pressure(kernel::clock_reading t, double mmhg) {
    if (room_for_waveform()) {
        writer_->pressure(t, mmhg);
    }
}

}  // namespace live
