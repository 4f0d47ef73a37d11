#pragma once
// Where each instruction of the image comes from: its source line, the function it belongs to,
// and whether it is a conditional branch or an IT block's conditional instruction. Made from
// the image's DWARF (dwarf_source_map.hpp) or, for a test, by hand; then decode() reads the
// instructions of every range of code from the image's bytes.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace emu::coverage {

struct source_location {
    std::string file;
    std::uint32_t line = 0;
};

enum class instruction_kind : std::uint8_t {
    other,
    conditional_branch,  // B<cond>: detail is the condition
    compare_branch,      // CBZ or CBNZ: detail is Rn, plus 8 for CBNZ
    it,                  // detail is the ITSTATE it sets
    call,                // BL, BLX
};

class source_map {
  public:
    static constexpr std::int32_t none = -1;

    struct function {
        std::string name;              // the linkage (mangled) name where there is one
        std::int32_t location = none;  // where it is declared
        std::uint32_t entry = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;  // [low, high)
    };
    struct instruction {
        std::uint32_t address = 0;
        std::uint8_t length = 2;
        instruction_kind kind = instruction_kind::other;
        std::uint8_t detail = 0;
        std::int32_t location = none;
        std::int32_t function = none;  // the function it lies in
        std::int32_t entry_of = none;  // the function it is the entry of
        std::int32_t branch = none;    // its branch, if it is conditional
        std::int32_t it_block = none;  // the block an IT opens
    };
    // A conditional instruction: taken (its condition passed) or not.
    struct branch {
        std::uint32_t address = 0;
        std::int32_t location = none;
    };
    // The instructions an IT makes conditional, in order, and the address after them.
    struct it_block {
        std::array<std::uint32_t, 4> addresses{};
        std::uint8_t count = 0;
        std::uint32_t end = 0;
    };

    // --- making it ---
    // The index of a file's line, the same for the same pair.
    std::int32_t location(const std::string& file, std::uint32_t line);
    // Code from low to high (exclusive) compiled from location (none: no line, as DWARF's 0).
    void add_code(std::uint32_t low, std::uint32_t high, std::int32_t location);
    // Data within the code (literal pools): not decoded.
    void add_data(std::uint32_t low, std::uint32_t high);
    void add_function(function f);
    // Reads each range of code, instruction by instruction; halfword_at gives the image's
    // halfword at an address, or nothing where it has none. Functions with the same entry are
    // one.
    void decode(const std::function<std::optional<std::uint16_t>(std::uint32_t)>& halfword_at);

    // --- using it ---
    const std::vector<source_location>& locations() const { return locations_; }
    const std::vector<function>& functions() const { return functions_; }
    const std::vector<branch>& branches() const { return branches_; }
    const std::vector<it_block>& it_blocks() const { return it_blocks_; }
    // The instruction that starts at address (flash's alias at 0 too), if any.
    const instruction* at(std::uint32_t address) const {
        const std::int32_t k = index_at(address);
        return k == none ? nullptr : &instructions_[static_cast<std::size_t>(k)];
    }
    const std::vector<instruction>& instructions() const { return instructions_; }
    // Code below alias_end also runs at alias_base higher (flash at 0 with BOOT0 low).
    void set_alias(std::uint32_t alias_end, std::uint32_t alias_base) {
        alias_end_ = alias_end;
        alias_base_ = alias_base;
    }

  private:
    struct code_range {
        std::uint32_t low;
        std::uint32_t high;
        std::int32_t location;
    };
    bool is_data(std::uint32_t address) const;
    // The index of the instruction that starts at address, or none.
    std::int32_t index_at(std::uint32_t address) const {
        if (address < alias_end_) {
            address += alias_base_;
        }
        const std::uint32_t k = (address - low_) / 2;
        return address < low_ || k >= index_.size() ? none : index_[k];
    }

    std::vector<source_location> locations_;
    std::map<std::pair<std::string, std::uint32_t>, std::int32_t> location_index_;
    std::vector<code_range> code_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> data_;
    std::vector<function> functions_;
    std::vector<instruction> instructions_;  // by address
    std::vector<branch> branches_;
    std::vector<it_block> it_blocks_;
    std::vector<std::int32_t> index_;  // by halfword from low_: the instruction starting there
    std::uint32_t low_ = 0;
    std::uint32_t alias_end_ = 0;
    std::uint32_t alias_base_ = 0;
};

}  // namespace emu::coverage
