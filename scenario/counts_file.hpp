#pragma once
// A script of converter counts: the k-th conversion reads the k-th count.
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "scenario/refusal.hpp"

namespace scenario {

// 16 MiB: about 3 million counts, two days of conversions at the idle pass's rate of about
// 20 a second. A larger file is refused rather than read without end (/dev/zero, a pipe).
inline constexpr std::size_t max_counts_file_bytes = std::size_t{16} * 1024 * 1024;

// The converter's 12 bits: a count lies in 0..max_count.
inline constexpr unsigned max_count = 4095;

// Counts 0..4095 separated by white space; at least one. A word longer than four
// characters is refused as soon as it is read.
std::variant<std::vector<std::uint16_t>, refusal> read_counts(const std::string& path);
// The same from a stream; name stands for it in refusals.
std::variant<std::vector<std::uint16_t>, refusal> read_counts(std::istream& in,
                                                              const std::string& name);

class scripted_counts {
  public:
    explicit scripted_counts(std::vector<std::uint16_t> counts) : counts_{std::move(counts)} {}
    // After the last count the last repeats.
    std::uint16_t next() {
        const std::uint16_t count = counts_[std::min(next_, counts_.size() - 1)];
        ++next_;
        return count;
    }

  private:
    std::vector<std::uint16_t> counts_;  // never empty
    std::size_t next_ = 0;
};

// The script that `path` names, none without a path, or why the file is refused.
std::variant<std::optional<scripted_counts>, refusal> load_counts(
    const std::optional<std::string>& path);

}  // namespace scenario
