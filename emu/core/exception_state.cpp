#include "core/exception_state.hpp"

#include <algorithm>
#include <bit>

namespace emu {

namespace {

// Four priority bits are implemented (STM32F4: __NVIC_PRIO_BITS 4), bits 7:4 of each byte.
constexpr std::uint8_t implemented_priority_bits = 0xF0;

bool is_irq(int number) {
    return number >= exception::first_irq && number < exception_count;
}

bool is_configurable_fault(int number) {
    return number == exception::mem_manage || number == exception::bus_fault ||
           number == exception::usage_fault;
}

}  // namespace

void exception_state::reset() {
    pending_ = {};
    active_ = {};
    takeable_ = {};
    for (int number = exception::nmi; number < exception::first_irq; ++number) {
        assign(takeable_, number, true);
    }
    lines_.fill(false);
    priorities_.fill(0);
    mem_manage_enabled_ = bus_fault_enabled_ = usage_fault_enabled_ = false;
    prigroup_ = 0;
}

void exception_state::set_irq_line(int irq, bool high) {
    // Pending while high and not active, and after any rising edge, active or not.
    const bool rising = high && !lines_[irq_index(irq)];
    lines_[irq_index(irq)] = high;
    if (rising || (high && !is_active(exception::first_irq + irq))) {
        assign(pending_, exception::first_irq + irq, true);
    }
}

void exception_state::set_pending(int number) {
    assign(pending_, number, true);
}

void exception_state::clear_pending(int number) {
    // Clearing the pending state of an interrupt whose line is still high changes nothing.
    if (is_irq(number) && lines_[irq_index(number - exception::first_irq)]) {
        return;
    }
    assign(pending_, number, false);
}

void exception_state::set_irq_enabled(int irq, bool enabled) {
    assign(takeable_, exception::first_irq + irq, enabled);
}

bool exception_state::irq_enabled(int irq) const {
    return test(takeable_, exception::first_irq + irq);
}

void exception_state::set_fault_enabled(int number, bool enabled) {
    switch (number) {
        case exception::mem_manage:
            mem_manage_enabled_ = enabled;
            break;
        case exception::bus_fault:
            bus_fault_enabled_ = enabled;
            break;
        case exception::usage_fault:
            usage_fault_enabled_ = enabled;
            break;
        default:
            break;
    }
}

bool exception_state::fault_enabled(int number) const {
    switch (number) {
        case exception::mem_manage:
            return mem_manage_enabled_;
        case exception::bus_fault:
            return bus_fault_enabled_;
        case exception::usage_fault:
            return usage_fault_enabled_;
        default:
            return true;
    }
}

std::uint8_t exception_state::priority_byte(int number) const {
    return priorities_[index(number)];
}

void exception_state::set_priority_byte(int number, std::uint8_t value) {
    // Only IRQs and the system exceptions 4..15 have a priority field.
    if (number >= exception::mem_manage && number < exception_count) {
        priorities_[index(number)] = static_cast<std::uint8_t>(value & implemented_priority_bits);
    }
}

int exception_state::priority(int number) const {
    switch (number) {
        case exception::reset:
            return -3;
        case exception::nmi:
            return -2;
        case exception::hard_fault:
            return -1;
        default:
            return priorities_[index(number)];
    }
}

int exception_state::group_priority(int number) const {
    const int p = priority(number);
    if (p < 0) {
        return p;
    }
    // PRIGROUP n: bits 7:n+1 are the group priority.
    const unsigned group_mask = (0xFFU << (prigroup_ + 1U)) & 0xFFU;
    return static_cast<int>(static_cast<unsigned>(p) & group_mask);
}

int exception_state::execution_priority(const masks& m) const {
    int highest = base_priority;
    for (std::size_t word = 0; word < active_.size(); ++word) {
        for (std::uint64_t bits = active_[word]; bits != 0; bits &= bits - 1) {
            const int number = static_cast<int>(word * 64) + std::countr_zero(bits);
            highest = std::min(highest, group_priority(number));
        }
    }
    int boosted = base_priority;
    // BASEPRI masks only through its implemented bits: with none of them set it masks nothing.
    if ((m.basepri & implemented_priority_bits) != 0) {
        const unsigned group_mask = (0xFFU << (prigroup_ + 1U)) & 0xFFU;
        boosted = static_cast<int>((m.basepri & implemented_priority_bits) & group_mask);
    }
    if (m.primask) {
        boosted = 0;
    }
    if (m.faultmask) {
        boosted = -1;
    }
    return std::min(highest, boosted);
}

int exception_state::highest_pending() const {
    int best = 0;
    for (std::size_t word = 0; word < pending_.size(); ++word) {
        for (std::uint64_t bits = pending_[word] & takeable_[word]; bits != 0; bits &= bits - 1) {
            const int number = static_cast<int>(word * 64) + std::countr_zero(bits);
            if (best == 0 || priority(number) < priority(best)) {
                best = number;
            }
        }
    }
    return best;
}

int exception_state::to_take(const masks& m) const {
    const int best = highest_pending();
    return best != 0 && group_priority(best) < execution_priority(m) ? best : 0;
}

bool exception_state::wakes_from_sleep(const masks& m) const {
    masks without_primask = m;
    without_primask.primask = false;
    return to_take(without_primask) != 0;
}

int exception_state::fault_target(int number, const masks& m) const {
    const int current = execution_priority(m);
    if (is_configurable_fault(number) && fault_enabled(number) &&
        group_priority(number) < current) {
        return number;
    }
    // Escalation (B1.5.4): HardFault, unless the core already runs at -1 or below.
    return current > -1 ? exception::hard_fault : 0;
}

void exception_state::activate(int number) {
    assign(pending_, number, false);
    assign(active_, number, true);
}

void exception_state::deactivate(int number) {
    assign(active_, number, false);
    if (is_irq(number) && lines_[irq_index(number - exception::first_irq)]) {
        assign(pending_, number, true);
    }
}

int exception_state::active_count() const {
    return std::popcount(active_[0]) + std::popcount(active_[1]);
}

}  // namespace emu
