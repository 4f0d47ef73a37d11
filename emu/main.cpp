#include <exception>
#include <iostream>

#include "run.hpp"

int main(int argc, char** argv) {
    // The run turns what goes wrong into a message and a status of its own; this is the last
    // guard, for what fails before it can (memory, above all).
    try {
        return emulator::run(argc, argv);
    } catch (const std::exception& failure) {
        std::cerr << "sevrin-emu: " << failure.what() << '\n';
        return 2;
    }
}
