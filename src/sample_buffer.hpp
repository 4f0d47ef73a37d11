#pragma once
// The measurement's samples: 201 slots, 0..200, each 0 until written.
#include <array>
#include <cstdint>

#include "board/last_chance_handler.hpp"

class sample_buffer {
  public:
    static constexpr std::int32_t first = 0;
    static constexpr std::int32_t last = 200;

    // index in first..last; any other index is a fatal error, never a stray access.
    std::int32_t& operator[](std::int32_t index) {
        board::check(index >= first && index <= last, "sample index out of range");
        return slots_[static_cast<std::size_t>(index)];
    }
    void clear() { slots_.fill(0); }

  private:
    std::array<std::int32_t, last - first + 1> slots_{};
};
