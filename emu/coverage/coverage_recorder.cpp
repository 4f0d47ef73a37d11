#include "coverage/coverage_recorder.hpp"

#include "core/machine.hpp"
#include "core/thumb_instructions.hpp"

namespace emu::coverage {

coverage_recorder::coverage_recorder(const source_map& map)
    : map_{map}, contexts_(static_cast<std::size_t>(exception_count)) {
    counts_.line_entries.assign(map.locations().size(), 0);
    counts_.calls.assign(map.functions().size(), 0);
    counts_.branches.assign(map.branches().size(), {0, 0});
}

coverage_recorder::~coverage_recorder() {
    detach();
}

void coverage_recorder::attach(machine& core) {
    detach();
    core_ = &core;
    core_reset();
    core.observe_execution(this);
}

void coverage_recorder::detach() {
    if (core_ != nullptr) {
        core_->observe_execution(nullptr);
        core_ = nullptr;
    }
}

std::uint32_t coverage_recorder::apsr() const {
    return core_ != nullptr ? core_->reg(UC_ARM_REG_XPSR) : 0;
}

bool coverage_recorder::follow_it_block(context& c, std::uint32_t address) {
    // The CPU model reports no instruction whose condition failed: those of the block that
    // execution passed over were not taken. Execution that left the block another way (a fault,
    // a taken branch at its end) decides nothing of the rest.
    const source_map::it_block& block = map_.it_blocks()[static_cast<std::size_t>(c.it_block)];
    const bool within = address >= block.addresses[0] && address <= block.end;
    while (within && c.it_next < block.count && block.addresses[c.it_next] < address) {
        const source_map::instruction* skipped = map_.at(block.addresses[c.it_next]);
        ++counts_.branches[static_cast<std::size_t>(skipped->branch)][1];
        ++c.it_next;
    }
    const bool runs = within && c.it_next < block.count && block.addresses[c.it_next] == address;
    if (runs) {
        ++c.it_next;
    }
    if (!runs || c.it_next == block.count) {
        c.it_block = source_map::none;
    }
    return runs;
}

void coverage_recorder::instruction_starts(std::uint32_t address, int context_number) {
    const source_map::instruction* i = map_.at(address);
    if (i == nullptr || context_number < 0 ||
        static_cast<std::size_t>(context_number) >= contexts_.size()) {
        return;  // code the image's line table does not hold
    }
    context& c = contexts_[static_cast<std::size_t>(context_number)];
    // An instruction of an IT block that is reported runs: its condition passed.
    const bool runs_in_it_block = c.it_block != source_map::none && follow_it_block(c, address);
    c.last_outcome = nullptr;

    bool called = false;
    if (i->entry_of != source_map::none) {
        // Reached from outside the function, from a call within it (recursion), or as a
        // handler's or the reset's first instruction: a call. A loop back to it is none.
        called = c.last == nullptr || c.last->function != i->entry_of ||
                 c.last->kind == instruction_kind::call;
        if (called) {
            ++counts_.calls[static_cast<std::size_t>(i->entry_of)];
        }
    }
    if (i->location != source_map::none && (i->location != c.line || called)) {
        ++counts_.line_entries[static_cast<std::size_t>(i->location)];
        c.line = i->location;
    }

    switch (i->kind) {
        case instruction_kind::conditional_branch: {
            const bool taken = emu::thumb::condition_passed(
                static_cast<std::uint8_t>(static_cast<unsigned>(i->detail) << 4U | 0x8U), apsr());
            c.last_outcome = &counts_.branches[static_cast<std::size_t>(i->branch)][taken ? 0 : 1];
            break;
        }
        case instruction_kind::compare_branch: {
            const std::uint32_t value =
                core_ != nullptr ? core_->reg(UC_ARM_REG_R0 + (i->detail & 7)) : 0;
            const bool taken = (value != 0) == ((i->detail & 8U) != 0);
            c.last_outcome = &counts_.branches[static_cast<std::size_t>(i->branch)][taken ? 0 : 1];
            break;
        }
        case instruction_kind::it:
            if (i->it_block != source_map::none &&
                map_.it_blocks()[static_cast<std::size_t>(i->it_block)].count > 0) {
                c.it_block = i->it_block;
                c.it_next = 0;
            }
            break;
        default:
            if (runs_in_it_block && i->branch != source_map::none) {
                c.last_outcome = &counts_.branches[static_cast<std::size_t>(i->branch)][0];
            }
            break;
    }
    if (c.last_outcome != nullptr) {
        ++*c.last_outcome;
    }
    c.last = i;
}

void coverage_recorder::instruction_taken_back(std::uint32_t address, int context_number) {
    if (context_number < 0 || static_cast<std::size_t>(context_number) >= contexts_.size()) {
        return;
    }
    // The line and the call stay counted: the instruction starting again adds neither, being
    // in the same line and the same function. Its branch outcome is counted again.
    context& c = contexts_[static_cast<std::size_t>(context_number)];
    if (c.last != nullptr && c.last->address == address && c.last_outcome != nullptr) {
        --*c.last_outcome;
        c.last_outcome = nullptr;
    }
}

void coverage_recorder::exception_entered(int number) {
    if (number >= 0 && static_cast<std::size_t>(number) < contexts_.size()) {
        contexts_[static_cast<std::size_t>(number)] = context{};
    }
}

void coverage_recorder::core_reset() {
    for (context& c : contexts_) {
        c = context{};
    }
}

}  // namespace emu::coverage
