#pragma once
// Why a command line or an input was not taken: one line for the user.
#include <string>

namespace simulator {

struct refusal {
    std::string reason;
};

}  // namespace simulator
