// A coverage recorder's view of the core: a hook on every instruction, there only while an
// observer is installed. Unicorn calls the hooks of an instruction in the order they were added,
// and none after one that stopped the CPU model; an observer installed before a run comes before
// any breakpoint or watchpoint hook, so a debugger's stop inside a block is told to it as an
// instruction taken back (run_slice).
#include "bus/cpu_model_result.hpp"
#include "core/machine.hpp"

namespace emu {

void machine::observe_execution(execution_observer* observer) {
    if (observer_hook_ != 0) {
        uc_hook_del(engine_, observer_hook_);
        observer_hook_ = 0;
    }
    observer_ = observer;
    if (observer_ != nullptr) {
        check_cpu_model(uc_hook_add(engine_, &observer_hook_, UC_HOOK_CODE,
                                    reinterpret_cast<void*>(&on_observed_instruction), this, 1, 0),
                        "coverage hook");
    }
    retranslate_code();  // code translated before knows nothing of the change
}

void machine::on_observed_instruction(uc_engine*, std::uint64_t address, std::uint32_t,
                                      void* user) {
    machine& m = *static_cast<machine*>(user);
    if (m.cpu_stopped_) {
        return;
    }
    m.guarded([&m, address] {
        m.observer_->instruction_starts(static_cast<std::uint32_t>(address), m.current_exception_);
    });
}

}  // namespace emu
