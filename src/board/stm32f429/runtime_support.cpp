// The little the freestanding C++ run time needs, without a heap and without exceptions.
#include "board/last_chance_handler.hpp"

// A call through a pure virtual function, should any abstract class appear.
extern "C" void __cxa_pure_virtual() {
    last_chance_handler("pure virtual call", 0);
}
