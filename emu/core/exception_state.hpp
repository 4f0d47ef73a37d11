#pragma once
// The state of every exception of the Cortex-M4 (ARMv7-M B1.5): pending, active, enabled and
// priority, and the choice of what preempts what. The NVIC's and the SCB's registers read and
// write this state; the machine enters and leaves the handlers.
#include <array>
#include <cstdint>

namespace emu {

namespace exception {
inline constexpr int reset = 1;
inline constexpr int nmi = 2;
inline constexpr int hard_fault = 3;
inline constexpr int mem_manage = 4;
inline constexpr int bus_fault = 5;
inline constexpr int usage_fault = 6;
inline constexpr int svcall = 11;
inline constexpr int debug_monitor = 12;
inline constexpr int pendsv = 14;
inline constexpr int systick = 15;
inline constexpr int first_irq = 16;
}  // namespace exception

inline constexpr int irq_count = 91;  // the STM32F429's interrupts, IRQ 0..90
inline constexpr int exception_count = exception::first_irq + irq_count;

// What the processor's mask registers hold.
struct masks {
    bool primask = false;
    bool faultmask = false;
    std::uint8_t basepri = 0;
};

// The execution priority in thread mode with nothing active and no mask.
inline constexpr int base_priority = 256;

class exception_state {
  public:
    exception_state() { reset(); }
    void reset();

    // A peripheral's interrupt request (PM0214 4.3.9): a line held high keeps its IRQ pending
    // and pends it again after its handler returns; a rising edge pends it even while active.
    void set_irq_line(int irq, bool high);
    bool irq_line(int irq) const { return lines_[index(irq)]; }

    void set_pending(int number);
    void clear_pending(int number);
    bool is_pending(int number) const { return test(pending_, number); }
    // Whether any IRQ is pending (ICSR.ISRPENDING).
    bool irq_pending() const {
        static_assert(exception::first_irq < 64 && exception_count <= 128);
        return (pending_[0] >> exception::first_irq) != 0 || pending_[1] != 0;
    }
    bool is_active(int number) const { return test(active_, number); }
    void set_irq_enabled(int irq, bool enabled);
    bool irq_enabled(int irq) const;
    // MemManage, BusFault and UsageFault are taken only when enabled (SHCSR); otherwise they
    // escalate to HardFault.
    void set_fault_enabled(int number, bool enabled);
    bool fault_enabled(int number) const;

    // The configured priority byte of an IRQ or a system exception 4..15; the Cortex-M4 of the
    // STM32F4 implements its top four bits, the rest read as zero.
    std::uint8_t priority_byte(int number) const;
    void set_priority_byte(int number, std::uint8_t value);
    // AIRCR.PRIGROUP: the split of a priority byte into group priority and subpriority.
    void set_priority_grouping(unsigned prigroup) { prigroup_ = prigroup & 7U; }
    unsigned priority_grouping() const { return prigroup_; }

    // -3 for reset, -2 NMI, -1 HardFault, else the priority byte.
    int priority(int number) const;
    // The part of the priority that decides preemption.
    int group_priority(int number) const;
    int execution_priority(const masks& m) const;

    // The exception to take now, or 0: the pending one of highest priority (lowest number on a
    // tie) whose group priority lies below the execution priority.
    int to_take(const masks& m) const;
    // Whether a WFI ends: an exception is pending that would preempt if PRIMASK were clear.
    bool wakes_from_sleep(const masks& m) const;
    // The highest-priority pending exception, enabled, whatever the masks (ICSR.VECTPENDING).
    int highest_pending() const;

    // What a synchronous fault of this kind is taken as: itself, HardFault by escalation (when
    // disabled or not allowed to preempt), or 0 where it cannot be taken at all: a fault at
    // priority -1 or below locks the core up.
    int fault_target(int number, const masks& m) const;

    void activate(int number);
    void deactivate(int number);
    int active_count() const;

  private:
    // One bit an exception number, in two words.
    using exception_set = std::array<std::uint64_t, 2>;
    static bool test(const exception_set& s, int number) {
        return ((s[index(number) / 64] >> (index(number) % 64)) & 1U) != 0;
    }
    static void assign(exception_set& s, int number, bool value) {
        const std::uint64_t bit = std::uint64_t{1} << (index(number) % 64);
        s[index(number) / 64] = value ? s[index(number) / 64] | bit : s[index(number) / 64] & ~bit;
    }
    static std::size_t index(int number) { return static_cast<std::size_t>(number); }
    static std::size_t irq_index(int irq) { return static_cast<std::size_t>(irq); }

    exception_set pending_{};
    exception_set active_{};
    // The exceptions that may be taken when pending: the system ones, and enabled IRQs.
    exception_set takeable_{};
    std::array<bool, irq_count> lines_{};
    std::array<std::uint8_t, exception_count> priorities_{};
    bool mem_manage_enabled_ = false;
    bool bus_fault_enabled_ = false;
    bool usage_fault_enabled_ = false;
    unsigned prigroup_ = 0;
};

}  // namespace emu
