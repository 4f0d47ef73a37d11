#include "capture_decoder.hpp"

#include "board/common/trace_records.hpp"
#include "scenario/trace_writer.hpp"

namespace swo {

namespace records = board::trace_records;

std::optional<decode_error> capture_decoder::feed(std::span<const std::uint8_t> bytes) {
    if (failed_) {
        return decode_error{"the capture was refused before"};
    }
    bytes_ += bytes.size();
    fed_.clear();
    std::optional<packet_error> bad_packet = packets_.feed(bytes, fed_);
    // The packets before a bad one are the capture's, and so is the first error among them.
    for (const packet& p : fed_) {
        std::optional<decode_error> failed;
        if (p.what == packet::type::overflow) {
            records_.overflow();
        } else if (p.what != packet::type::source || p.hardware ||
                   p.port != records::stimulus_port) {
            continue;
        } else if (p.size != 4) {
            failed = decode_error{"garbage at byte " + std::to_string(p.at) + ": a write of " +
                                  std::to_string(p.size) +
                                  " bytes to port 0, which carries the image's 32-bit records"};
        } else {
            failed = records_.word(p.payload, p.at);
        }
        if (failed) {
            failed_ = true;
            return failed;
        }
    }
    if (bad_packet) {
        failed_ = true;
        return decode_error{std::move(bad_packet->reason)};
    }
    return std::nullopt;
}

std::optional<decode_error> capture_decoder::finish() {
    if (failed_) {
        return decode_error{"the capture was refused before"};
    }
    failed_ = true;  // nothing after the end
    return records_.finish(bytes_, packets_.unfinished());
}

std::variant<decoded, decode_error> decode_capture(std::span<const std::uint8_t> bytes) {
    decoded out;
    capture_decoder decoder{[&out](const scenario::event& e) { out.events.push_back(e); },
                            [&out](const std::string& note) { out.notes.push_back(note); }};
    if (auto failed = decoder.feed(bytes)) {
        return std::move(*failed);
    }
    if (auto failed = decoder.finish()) {
        return std::move(*failed);
    }
    return out;
}

std::string trace_text(const decoded& trace) {
    std::string text;
    for (const scenario::event& e : trace.events) {
        if (const std::string line = scenario::trace_line(e); !line.empty()) {
            text += line;
            text += '\n';
        }
    }
    return text;
}

}  // namespace swo
