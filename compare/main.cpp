// sevrin-compare A B: two traces held against each other by the rules of the emulated board's
// tier of tests (scenario::compare_traces): 0 when they agree, 1 with the first differences, 2 on
// bad input.
#include <exception>
#include <iostream>
#include <string_view>

#include "scenario/trace_comparison.hpp"
#include "scenario/trace_reader.hpp"

namespace {

// The findings are few but for a broken period, which would repeat at every event after it.
constexpr std::size_t shown = 10;

int run(int argc, char** argv) {
    if (argc != 3 || std::string_view{argv[1]}.starts_with('-') ||
        std::string_view{argv[2]}.starts_with('-')) {
        std::cerr
            << "usage: sevrin-compare A B\n"
               "  A, B: traces (sevrin-sim's, sevrin-emu's, sevrin-swo's); B held against A\n";
        return 2;
    }
    const auto first = scenario::read_trace(argv[1]);
    const auto second = scenario::read_trace(argv[2]);
    for (const auto* read : {&first, &second}) {
        if (const auto* refused = std::get_if<scenario::refusal>(read)) {
            std::cerr << "sevrin-compare: " << refused->reason << '\n';
            return 2;
        }
    }
    const std::vector<scenario::finding> found =
        scenario::compare_traces(std::get<std::vector<scenario::trace_entry>>(first),
                                 std::get<std::vector<scenario::trace_entry>>(second));
    if (found.empty()) {
        std::cout << "the traces agree\n";
        return 0;
    }
    for (std::size_t k = 0; k < found.size() && k < shown; ++k) {
        std::cout << scenario::describe(found[k], argv[1], argv[2]) << '\n';
    }
    if (found.size() > shown) {
        std::cout << "and " << found.size() - shown << " more\n";
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The last guard, for what fails before the run can say so itself (memory, above all).
    try {
        return run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "sevrin-compare: " << failure.what() << '\n';
        return 2;
    }
}
