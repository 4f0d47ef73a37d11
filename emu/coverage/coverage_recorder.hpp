#pragma once
// Counts what the core executes against the image's source map: each entry into a line, each
// call of a function, each conditional instruction taken or not. One recorder may follow the
// machines of several runs in turn (a live board's restarts): the counts add up.
#include <array>
#include <cstdint>
#include <vector>

#include "core/execution_observer.hpp"
#include "coverage/source_map.hpp"

namespace emu {
class machine;
}

namespace emu::coverage {

struct coverage_counts {
    std::vector<std::uint64_t> line_entries;             // by source_map location
    std::vector<std::uint64_t> calls;                    // by function
    std::vector<std::array<std::uint64_t, 2>> branches;  // by branch: taken, not taken
};

class coverage_recorder final : public execution_observer {
  public:
    explicit coverage_recorder(const source_map& map);
    coverage_recorder(const coverage_recorder&) = delete;
    coverage_recorder& operator=(const coverage_recorder&) = delete;
    ~coverage_recorder() override;

    // Follows core from now on (its registers tell the branches' outcomes); detach() or
    // another attach ends it.
    void attach(machine& core);
    void detach();

    const coverage_counts& counts() const { return counts_; }
    const source_map& map() const { return map_; }

    // execution_observer
    void instruction_starts(std::uint32_t address, int context) override;
    void instruction_taken_back(std::uint32_t address, int context) override;
    void exception_entered(int number) override;
    void core_reset() override;

  private:
    // What went before in one context (thread mode, or a handler): an interrupt between two
    // instructions leaves it as it was.
    struct context {
        std::int32_t line = source_map::none;  // the line execution is in
        const source_map::instruction* last = nullptr;
        std::int32_t it_block = source_map::none;  // an IT block under way
        std::uint8_t it_next = 0;                  // its next instruction
        std::uint64_t* last_outcome = nullptr;     // the branch count the last one added
    };
    // The IT block under way in c, at the instruction at address: those it passed over were not
    // taken; true if this one is the block's next (it runs), false once it has left the block.
    bool follow_it_block(context& c, std::uint32_t address);
    std::uint32_t apsr() const;

    const source_map& map_;
    coverage_counts counts_;
    std::vector<context> contexts_;  // by exception number, 0 thread mode
    machine* core_ = nullptr;
};

}  // namespace emu::coverage
