#pragma once
// A script of converter counts: the k-th conversion reads the k-th count.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "options.hpp"

namespace simulator {

// Counts 0..4095 separated by white space; at least one.
std::variant<std::vector<std::uint16_t>, refusal> read_counts(const std::string& path);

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

}  // namespace simulator
