#include "chip/exti.hpp"

#include <array>

#include "chip/register_bits.hpp"

namespace emu {

namespace {

constexpr std::uint32_t imr = 0x00;
constexpr std::uint32_t emr = 0x04;
constexpr std::uint32_t rtsr = 0x08;
constexpr std::uint32_t ftsr = 0x0C;
constexpr std::uint32_t swier = 0x10;
constexpr std::uint32_t pr = 0x14;
constexpr std::uint32_t lines = 0x007F'FFFF;  // 23 lines; 16..22 have no source here

struct request {
    std::uint32_t lines;
    int irq;
};
constexpr std::array<request, 7> requests{{{bit(0), 6},
                                           {bit(1), 7},
                                           {bit(2), 8},
                                           {bit(3), 9},
                                           {bit(4), 10},
                                           {0x0000'03E0, 23},
                                           {0x0000'FC00, 40}}};

}  // namespace

void exti::reset() {
    imr_ = emr_ = rtsr_ = ftsr_ = swier_ = pr_ = 0;
    update_requests();
}

void exti::update_requests() {
    for (const request& r : requests) {
        exceptions_.set_irq_line(r.irq, (pr_ & imr_ & r.lines) != 0);
    }
}

void exti::set_pending(std::uint32_t new_lines) {
    pr_ |= new_lines;
    update_requests();
}

void exti::pin_changed(int port, unsigned pin, bool level) {
    if (pin >= 16 || routing_.port_of_line(pin) != port) {
        return;
    }
    const std::uint32_t line = bit(pin);
    const bool selected = (level && (rtsr_ & line) != 0) || (!level && (ftsr_ & line) != 0);
    const bool events_only = (emr_ & line) != 0 && (imr_ & line) == 0;
    if (selected && !events_only) {
        set_pending(line);
    }
}

std::uint32_t exti::read(std::uint32_t offset, unsigned size) {
    std::uint32_t value = 0;
    switch (offset & ~3U) {
        case imr:
            value = imr_;
            break;
        case emr:
            value = emr_;
            break;
        case rtsr:
            value = rtsr_;
            break;
        case ftsr:
            value = ftsr_;
            break;
        case swier:
            value = swier_;
            break;
        case pr:
            value = pr_;
            break;
        default:
            break;
    }
    return lanes_of_word(value, offset, size);
}

void exti::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    const std::uint32_t v =
        merge_into_word(word_offset == pr ? 0 : read(word_offset, 4), offset, value, size) & lines;
    switch (word_offset) {
        case imr:
            imr_ = v;
            update_requests();
            break;
        case emr:
            emr_ = v;
            break;
        case rtsr:
            rtsr_ = v;
            break;
        case ftsr:
            ftsr_ = v;
            break;
        case swier: {
            // Writing 1 where the bit is 0 is a software edge; it pends only an unmasked line.
            const std::uint32_t raised = v & ~swier_;
            swier_ |= v;
            set_pending(raised & imr_);
            break;
        }
        case pr:
            // Write 1 to clear; that clears the software edge bit too.
            pr_ &= ~v;
            swier_ &= ~v;
            update_requests();
            break;
        default:
            break;
    }
}

}  // namespace emu
