#include "core/rom_table.hpp"

namespace emu {

namespace {

constexpr std::uint32_t memtype = 0xFCC;
constexpr std::uint32_t id_registers = 0xFD0;
constexpr std::uint32_t memtype_system_memory = 1;

// PID4..PID7, PID0..PID3, CID0..CID3. The table: part 0x4C4, ARM's JEP106 code, CID class 1
// (a ROM table). The ETM-M4: part 0x925, CID class 9 (a CoreSight component).
constexpr std::array<std::uint32_t, 12> table_identification{0x04, 0, 0,    0,    0xC4, 0xB4,
                                                             0x0B, 0, 0x0D, 0x10, 0x05, 0xB1};
constexpr std::array<std::uint32_t, 12> etm_id{0x04, 0, 0,    0,    0x25, 0xB9,
                                               0x4B, 0, 0x0D, 0x90, 0x05, 0xB1};

std::uint32_t identification(const std::array<std::uint32_t, 12>& ids, std::uint32_t word) {
    return word >= id_registers ? ids[(word - id_registers) / 4] : 0;
}

}  // namespace

std::uint32_t rom_table::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word = offset & ~3U;
    std::uint32_t value = 0;
    if (word / 4 < entries.size()) {
        value = entries[word / 4];
    } else if (word == memtype) {
        value = memtype_system_memory;
    } else {
        value = identification(table_identification, word);
    }
    return lanes_of_word(value, offset, size);
}

std::uint32_t etm_identification::read(std::uint32_t offset, unsigned size) {
    return lanes_of_word(identification(etm_id, offset & ~3U), offset, size);
}

}  // namespace emu
