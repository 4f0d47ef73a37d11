#include "run.hpp"

int main(int argc, char** argv) {
    return emulator::run(argc, argv);
}
