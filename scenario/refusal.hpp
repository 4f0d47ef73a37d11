#pragma once
// Why a command line or an input was not taken: one line for the user.
#include <string>

namespace scenario {

struct refusal {
    std::string reason;
};

}  // namespace scenario
