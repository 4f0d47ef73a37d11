// The counts reader on any bytes: counts in 0..4095 or a refusal in one short printable line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "fuzz_checks.hpp"
#include "scenario/counts_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in{std::string{reinterpret_cast<const char*>(data), size}};
    const auto read = scenario::read_counts(in, "fuzz");
    if (const auto* refused = std::get_if<scenario::refusal>(&read)) {
        fuzz_checks::expect_short_printable_line(refused->reason);
        return 0;
    }
    for (const std::uint16_t count : std::get<std::vector<std::uint16_t>>(read)) {
        if (count > scenario::max_count) {
            std::abort();
        }
    }
    return 0;
}
