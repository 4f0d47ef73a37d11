#pragma once
// What a one-line refusal shows of the input it refuses: never the raw bytes, which may be a
// whole file long or hold control codes that a terminal would act on.
#include <cstddef>
#include <string>
#include <string_view>

namespace scenario {

// At most `longest` bytes of text, each byte outside 32..126 shown as '?', then "..." where the
// text went on.
std::string excerpt(std::string_view text, std::size_t longest = 40);

}  // namespace scenario
