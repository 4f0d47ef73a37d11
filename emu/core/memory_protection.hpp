#pragma once
// The memory protection unit (ARMv7-M B3.5, PMSAv7) applied to the CPU model's pages (1 KB)
// of flash and RAM, for privileged accesses (the only kind this firmware makes): the
// highest-numbered enabled region that covers a page gives its access (AP) and whether code
// may run there (XN); pages no region covers keep the default memory map with PRIVDEFENA and
// are unreachable without it. The MPU holds while enabled, except at priority -1 and below
// (HardFault, NMI) unless HFNMIENA is set.
#include <cstdint>
#include <set>
#include <string>

#include "bus/memory_map.hpp"
#include "core/system_control_space.hpp"

namespace emu {

class memory_protection {
  public:
    explicit memory_protection(memory_map& bus) : bus_{bus} {}

    // Sets the pages' access from the MPU's registers, and whether it holds at the execution
    // priority the core runs at now.
    void apply(const mpu_state& registers, int execution_priority);
    // Whether the MPU stops a privileged access (UC_PROT_READ, _WRITE or _EXEC) to address now:
    // a MemManage fault rather than a bus fault.
    bool blocks(std::uint32_t address, std::uint32_t wanted) const;
    // What the model could not follow (a region finer than a page), once each.
    const std::set<std::string>& unmodelled() const { return unmodelled_; }

  private:
    bool holds(const mpu_state& registers, int execution_priority) const;

    memory_map& bus_;
    bool holding_ = false;
    mpu_state applied_{};
    std::set<std::string> unmodelled_;
};

}  // namespace emu
