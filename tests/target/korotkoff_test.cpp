// The Korotkoff search on the core: the window test and the firmware's scan over the samples.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "harness.hpp"
#include "korotkoff.hpp"
#include "sample_buffer.hpp"
#include "target_tests.hpp"

namespace {

// The listing's scan (monitor::list_korotkoff_points): the window i, i + 1, i + 2 for each i
// from the first to the last index; each point lists its middle sample.
struct listing {
    std::array<std::uint32_t, korotkoff::last_index> values{};
    std::size_t count = 0;
};

listing scan(sample_buffer& samples) {
    listing found;
    for (std::int32_t i = korotkoff::first_index; i <= korotkoff::last_index; ++i) {
        const auto var_a = static_cast<std::uint32_t>(samples[i]);
        const auto var_b = static_cast<std::uint32_t>(samples[i + 1]);
        const auto var_c = static_cast<std::uint32_t>(samples[i + 2]);
        if (korotkoff::is_point(var_a, var_b, var_c)) {
            found.values[found.count++] = var_b;
        }
    }
    return found;
}

// One check a listing, with both listings on the line of a failure.
void check_listing(const listing& found, std::initializer_list<std::uint32_t> expected,
                   const harness::label& what, const char* file = __builtin_FILE(),
                   int line_number = __builtin_LINE()) {
    bool same = found.count == expected.size();
    std::size_t k = 0;
    for (const std::uint32_t value : expected) {
        same = same && found.values[k++] == value;
    }
    harness::check(
        same, what,
        [&](harness::line& out) {
            out << "got";
            for (std::size_t i = 0; i < found.count; ++i) {
                out << " " << found.values[i];
            }
            out << "; expected";
            for (const std::uint32_t value : expected) {
                out << " " << value;
            }
        },
        file, line_number);
}

struct window_case {
    std::uint32_t a, b, c;
    bool point;
};
constexpr window_case window_cases[] = {
    {150, 150, 160, false},  // equal neighbours do not count
    {150, 151, 151, true},  {150, 160, 150, false}, {173, 177, 170, false}, {173, 175, 177, true},
    {151, 150, 160, false}, {0, 0, 0, false},       {0, 1, 1, true},
};

// A strictly falling record has no point; lowering slot d below slot d + 2 makes one, whose
// middle sample is slot d + 1.
constexpr std::int32_t falling(std::int32_t slot) {
    return 250 - slot;
}
struct dip_case {
    std::int32_t slot;
    bool listed;
};
constexpr dip_case dip_cases[] = {{0, false}, {1, true}, {65, true}, {130, true}, {131, false}};

}  // namespace

namespace target_tests {

void korotkoff_search() {
    for (std::size_t k = 0; k < std::size(window_cases); ++k) {
        const window_case& w = window_cases[k];
        harness::check(korotkoff::is_point(w.a, w.b, w.c) == w.point, {"window case", k});
    }

    sample_buffer samples;
    samples.clear();
    constexpr std::int32_t worked_example[] = {178, 176, 173, 175, 177, 170, 166, 168,
                                               169, 161, 158, 160, 162, 150, 140, 130,
                                               120, 110, 100, 90,  80,  70};
    std::int32_t slot = 0;
    for (const std::int32_t sample : worked_example) {
        samples[slot++] = sample;
    }
    check_listing(scan(samples), {175, 168, 160}, "listing of the worked example");

    for (const dip_case& d : dip_cases) {
        for (std::int32_t s = sample_buffer::first; s <= sample_buffer::last; ++s) {
            samples[s] = falling(s);
        }
        samples[d.slot] = falling(d.slot + 2) - 1;
        if (d.listed) {
            check_listing(scan(samples), {static_cast<std::uint32_t>(falling(d.slot + 1))},
                          {"listing of a dip at slot", static_cast<std::uint64_t>(d.slot)});
        } else {
            check_listing(scan(samples), {},
                          {"listing of a dip at slot", static_cast<std::uint64_t>(d.slot)});
        }
    }
}

}  // namespace target_tests
