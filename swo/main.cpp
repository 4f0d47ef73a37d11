// sevrin-swo FILE: an SWO capture of the image's trace (openocd's -output FILE) as the trace's
// text on standard output; the fatal errors' messages, the start's reset and where the capture
// was cut on standard error.
#include <array>
#include <exception>
#include <fstream>
#include <iostream>

#include "capture_decoder.hpp"
#include "scenario/chunked_input.hpp"
#include "scenario/trace_writer.hpp"

namespace {

// 256 MiB: a week of the board's trace at its usual rate (a measurement and its idle passes send
// some 430 bytes a second), twenty minutes at the 2 MHz port's full 200 KB/s. Decoded as it is
// read, in constant memory; a larger capture, or one without end, is refused at the limit.
constexpr std::size_t max_capture_bytes = std::size_t{256} * 1024 * 1024;

int run(int argc, char** argv) {
    if (argc != 2 || std::string_view{argv[1]}.starts_with('-')) {
        std::cerr << "usage: sevrin-swo FILE\n"
                     "  FILE: the bytes of the SWO pin, as openocd's -output FILE writes them\n";
        return 2;
    }
    const std::string name = argv[1];
    std::ifstream in{name, std::ios::binary};
    if (!in) {
        std::cerr << "sevrin-swo: " << name << ": cannot be opened\n";
        return 2;
    }
    std::ios::sync_with_stdio(false);
    swo::capture_decoder decoder{
        [](const scenario::event& e) {
            if (const std::string line = scenario::trace_line(e); !line.empty()) {
                std::cout << line << '\n';
            }
        },
        [](const std::string& note) { std::cerr << "sevrin-swo: " << note << '\n'; }};
    const auto refuse = [&name](const std::string& reason) {
        std::cout.flush();
        std::cerr << "sevrin-swo: " << name << ": " << reason << '\n';
        return 2;
    };
    std::string failure;
    const auto end =
        scenario::read_in_chunks(in, max_capture_bytes, [&](std::span<const char> chunk) {
            const std::span bytes{reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                  chunk.size()};
            if (const auto failed = decoder.feed(bytes)) {
                failure = failed->reason;
                return false;
            }
            return true;
        });
    switch (end) {
        case scenario::chunked_end::too_long:
            return refuse("larger than " + std::to_string(max_capture_bytes >> 20) +
                          " MiB: too long for a capture");
        case scenario::chunked_end::unreadable:
            return refuse("cannot be read");
        case scenario::chunked_end::stopped:
            return refuse(failure);
        case scenario::chunked_end::whole:
            break;
    }
    if (const auto failed = decoder.finish()) {
        return refuse(failed->reason);
    }
    std::cout.flush();
    return std::cout ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The last guard, for what fails before the run can say so itself (memory, above all).
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "sevrin-swo: " << failure.what() << '\n';
        return 2;
    }
}
