#include "coverage/source_map.hpp"

#include <algorithm>

#include "coverage/thumb_branches.hpp"

namespace emu::coverage {

std::int32_t source_map::location(const std::string& file, std::uint32_t line) {
    const auto [found, added] =
        location_index_.try_emplace({file, line}, static_cast<std::int32_t>(locations_.size()));
    if (added) {
        locations_.push_back({file, line});
    }
    return found->second;
}

void source_map::add_code(std::uint32_t low, std::uint32_t high, std::int32_t location) {
    if (high > low) {
        code_.push_back({low, high, location});
    }
}

void source_map::add_data(std::uint32_t low, std::uint32_t high) {
    if (high > low) {
        data_.emplace_back(low, high);
    }
}

void source_map::add_function(function f) {
    functions_.push_back(std::move(f));
}

bool source_map::is_data(std::uint32_t address) const {
    // data_ is sorted by decode(): the last range starting at or before address.
    const auto after =
        std::upper_bound(data_.begin(), data_.end(), address,
                         [](std::uint32_t a, const std::pair<std::uint32_t, std::uint32_t>& r) {
                             return a < r.first;
                         });
    return after != data_.begin() && address < std::prev(after)->second;
}

void source_map::decode(
    const std::function<std::optional<std::uint16_t>(std::uint32_t)>& halfword_at) {
    std::sort(data_.begin(), data_.end());
    std::sort(code_.begin(), code_.end(),
              [](const code_range& a, const code_range& b) { return a.low < b.low; });
    std::sort(functions_.begin(), functions_.end(),
              [](const function& a, const function& b) { return a.entry < b.entry; });
    functions_.erase(
        std::unique(functions_.begin(), functions_.end(),
                    [](const function& a, const function& b) { return a.entry == b.entry; }),
        functions_.end());
    instructions_.clear();
    branches_.clear();
    it_blocks_.clear();
    index_.clear();
    if (code_.empty()) {
        return;
    }
    low_ = code_.front().low & ~1U;
    std::uint32_t high = 0;
    for (const code_range& r : code_) {
        high = std::max(high, r.high);
    }
    index_.assign((high - low_ + 1) / 2, none);

    // Rows of a line table start at instructions: each range is read from its start.
    for (const code_range& r : code_) {
        for (std::uint32_t a = r.low & ~1U; a < r.high;) {
            const std::optional<std::uint16_t> first = halfword_at(a);
            if (!first) {
                break;
            }
            if (is_data(a)) {
                a += 2;
                continue;
            }
            const std::optional<std::uint16_t> second = halfword_at(a + 2);
            instruction i{.address = a, .location = r.location};
            i.length = (*first & 0xF800U) >= 0xE800U ? 4 : 2;
            const std::uint16_t next = second.value_or(0);
            if (thumb::is_conditional_branch_t1(*first) ||
                (i.length == 4 && thumb::is_conditional_branch_t3(*first, next))) {
                i.kind = instruction_kind::conditional_branch;
                i.detail = static_cast<std::uint8_t>(thumb::branch_condition(*first));
            } else if (thumb::is_compare_branch(*first)) {
                i.kind = instruction_kind::compare_branch;
                i.detail = static_cast<std::uint8_t>(thumb::compare_branch_register(*first) |
                                                     (thumb::is_cbnz(*first) ? 8U : 0U));
            } else if (thumb::is_it(*first)) {
                i.kind = instruction_kind::it;
                i.detail = static_cast<std::uint8_t>(*first & 0xFFU);
            } else if (thumb::is_call(*first, next)) {
                i.kind = instruction_kind::call;
            }
            if (index_[(a - low_) / 2] == none) {
                index_[(a - low_) / 2] = static_cast<std::int32_t>(instructions_.size());
                instructions_.push_back(i);
            }
            a += i.length;
        }
    }
    std::sort(instructions_.begin(), instructions_.end(),
              [](const instruction& x, const instruction& y) { return x.address < y.address; });
    for (std::size_t k = 0; k < instructions_.size(); ++k) {
        index_[(instructions_[k].address - low_) / 2] = static_cast<std::int32_t>(k);
    }
    const auto instruction_at = [this](std::uint32_t a) -> instruction* {
        const std::int32_t k = index_at(a);
        return k == none ? nullptr : &instructions_[static_cast<std::size_t>(k)];
    };

    for (std::size_t f = 0; f < functions_.size(); ++f) {
        for (const auto& [from, to] : functions_[f].ranges) {
            for (std::uint32_t a = from & ~1U; a < to; a += 2) {
                if (instruction* i = instruction_at(a)) {
                    i->function = static_cast<std::int32_t>(f);
                }
            }
        }
        if (instruction* i = instruction_at(functions_[f].entry)) {
            i->entry_of = static_cast<std::int32_t>(f);
        }
    }
    const auto add_branch = [this](instruction& i) {
        i.branch = static_cast<std::int32_t>(branches_.size());
        branches_.push_back({i.address, i.location});
    };
    for (std::size_t k = 0; k < instructions_.size(); ++k) {
        instruction& i = instructions_[k];
        if (i.kind == instruction_kind::conditional_branch ||
            i.kind == instruction_kind::compare_branch) {
            add_branch(i);
        } else if (i.kind == instruction_kind::it && !thumb::it_is_always(i.detail)) {
            it_block block;
            std::uint32_t a = i.address + 2;
            const unsigned wanted = thumb::it_block_length(i.detail);
            for (; block.count < wanted; ++block.count) {
                instruction* member = instruction_at(a);
                if (member == nullptr) {
                    break;
                }
                block.addresses[block.count] = a;
                a += member->length;
            }
            block.end = a;
            i.it_block = static_cast<std::int32_t>(it_blocks_.size());
            it_blocks_.push_back(block);
            for (unsigned m = 0; m < block.count; ++m) {
                instruction& member = *instruction_at(block.addresses[m]);
                if (member.branch == none) {
                    add_branch(member);
                }
            }
        }
    }
}

}  // namespace emu::coverage
