// sevrin-swo FILE: an SWO capture of the image's trace (openocd's -output FILE) as the trace's
// text on standard output; the fatal errors' messages and the start's reset on standard error.
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "capture_decoder.hpp"

namespace {

int run(int argc, char** argv) {
    if (argc != 2 || std::string_view{argv[1]}.starts_with('-')) {
        std::cerr << "usage: sevrin-swo FILE\n"
                     "  FILE: the bytes of the SWO pin, as openocd's -output FILE writes them\n";
        return 2;
    }
    std::ifstream in{argv[1], std::ios::binary};
    if (!in) {
        std::cerr << "sevrin-swo: " << argv[1] << ": cannot be opened\n";
        return 2;
    }
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>{in},
                                          std::istreambuf_iterator<char>{}};
    if (in.bad()) {
        std::cerr << "sevrin-swo: " << argv[1] << ": cannot be read\n";
        return 2;
    }
    const auto result = swo::decode_capture(bytes);
    if (const auto* failed = std::get_if<swo::decode_error>(&result)) {
        std::cerr << "sevrin-swo: " << argv[1] << ": " << failed->reason << '\n';
        return 2;
    }
    const swo::decoded& trace = std::get<swo::decoded>(result);
    std::cout << swo::trace_text(trace);
    for (const std::string& note : trace.notes) {
        std::cerr << "sevrin-swo: " << note << '\n';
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
