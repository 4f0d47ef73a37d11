#include "chip/syscfg.hpp"

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t memrmp = 0x00;
constexpr std::uint32_t pmc = 0x04;
constexpr std::uint32_t first_exticr = 0x08;  // EXTICR1..4: four lines each, 4 bits a line
constexpr std::uint32_t cmpcr = 0x20;

}  // namespace

void syscfg::reset() {
    memrmp_ = 0;
    pmc_ = 0;
    exticr_ = {};
    cmpcr_ = 0;
}

int syscfg::port_of_line(unsigned line) const {
    return static_cast<int>(field(exticr_[line / 4], 4 * (line % 4), 4));
}

std::uint32_t syscfg::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    std::uint32_t value = 0;
    if (word_offset >= first_exticr && word_offset < first_exticr + 16) {
        value = exticr_[(word_offset - first_exticr) / 4];
    } else if (word_offset == memrmp) {
        value = memrmp_;
    } else if (word_offset == pmc) {
        value = pmc_;
    } else if (word_offset == cmpcr) {
        value = cmpcr_;
    }
    return lanes_of_word(value, offset, size);
}

void syscfg::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    const std::uint32_t v = merge_into_word(read(word_offset, 4), offset, value, size);
    if (word_offset >= first_exticr && word_offset < first_exticr + 16) {
        exticr_[(word_offset - first_exticr) / 4] = v & 0xFFFFU;
    } else if (word_offset == memrmp) {
        memrmp_ = v & 0xC07U;
    } else if (word_offset == pmc) {
        pmc_ = v & 0x0080'0000U;
    } else if (word_offset == cmpcr) {
        cmpcr_ = v & 1U;
    }
}

}  // namespace emu
