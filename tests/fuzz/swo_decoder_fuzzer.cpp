// The SWO decoder on any bytes, fed in pieces of a size the first byte chooses: what it decodes
// is a trace that the trace reader takes, as sevrin-compare and --replay take sevrin-swo's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <sstream>
#include <string>

#include "capture_decoder.hpp"
#include "fuzz_checks.hpp"
#include "scenario/trace_reader.hpp"
#include "scenario/trace_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 16U + 1U;
    const std::span capture{data + 1, size - 1};
    std::string text;
    swo::capture_decoder decoder{[&text](const scenario::event& e) {
                                     if (const std::string line = scenario::trace_line(e);
                                         !line.empty()) {
                                         text += line;
                                         text += '\n';
                                     }
                                 },
                                 [](const std::string& note) { (void)note; }};
    for (std::size_t at = 0; at < capture.size(); at += piece) {
        if (const auto failed =
                decoder.feed(capture.subspan(at, std::min(piece, capture.size() - at)))) {
            fuzz_checks::expect_short_printable_line(failed->reason);
            return 0;
        }
    }
    if (const auto failed = decoder.finish()) {
        fuzz_checks::expect_short_printable_line(failed->reason);
        return 0;
    }
    std::istringstream in{text};
    const auto read = scenario::read_trace(in, "decoded");
    if (const auto* refused = std::get_if<scenario::refusal>(&read)) {
        // sevrin-swo wrote a trace that its readers refuse.
        std::fprintf(stderr, "%s\n", refused->reason.c_str());
        std::abort();
    }
    return 0;
}
