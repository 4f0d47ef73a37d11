#pragma once
// What a coverage recorder sees of the code the core runs. The machine calls it only while one
// is installed (machine::observe_execution): a run without one has no hook on any instruction.
#include <cstdint>

namespace emu {

class execution_observer {
  public:
    virtual ~execution_observer() = default;
    // The instruction at address starts, in the context of an exception's handler (its number)
    // or of thread mode (0). An instruction of an IT block whose condition fails is not
    // reported: the CPU model skips it unseen.
    virtual void instruction_starts(std::uint32_t address, int context) = 0;
    // The instruction last reported at address in context did not run: a debugger's stop came
    // before it. It starts again, reported again, when the core goes on.
    virtual void instruction_taken_back(std::uint32_t address, int context) = 0;
    // The core enters the handler of exception number: that context starts afresh.
    virtual void exception_entered(int number) = 0;
    // A reset: every context starts afresh.
    virtual void core_reset() = 0;
};

}  // namespace emu
