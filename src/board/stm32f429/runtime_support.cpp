// The little the freestanding C++ run time needs, without a heap and without exceptions.
#include "board/last_chance_handler.hpp"

// A call through a pure virtual function, should any abstract class appear. The name is the
// C++ ABI's, which the compiler calls.
extern "C" void __cxa_pure_virtual() {  // NOLINT(bugprone-reserved-identifier)
    last_chance_handler("pure virtual call", 0);
}
