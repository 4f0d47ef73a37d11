#include "run.hpp"

int main(int argc, char** argv) {
    return simulator::run(argc, argv);
}
