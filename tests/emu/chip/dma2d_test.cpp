// The Chrom-ART accelerator (RM0090 11.3, 11.5): memory to memory copies NL lines of PL pixels
// of the foreground's format, skipping FGOR pixels after each source line and OOR after each
// output line; register to memory fills with OCOLR, given in the output format. A bad set-up
// (misaligned address, no pixels or lines, an output format that does not exist) ends at once
// with CEIF; memory its master cannot reach (CCM) ends it with TEIF. START clears at the end.
#include "chip/dma2d.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "chip_fixture.hpp"

namespace {

using emu_test::read_register;
using emu_test::write_register;

constexpr std::uint32_t cr = 0x00;
constexpr std::uint32_t isr = 0x04;
constexpr std::uint32_t fgmar = 0x0C;
constexpr std::uint32_t fgor = 0x10;
constexpr std::uint32_t fgpfccr = 0x1C;
constexpr std::uint32_t opfccr = 0x34;
constexpr std::uint32_t ocolr = 0x38;
constexpr std::uint32_t omar = 0x3C;
constexpr std::uint32_t oor = 0x40;
constexpr std::uint32_t nlr = 0x44;

constexpr std::uint32_t start = 1U << 0;
constexpr std::uint32_t memory_to_memory = 0U << 16;
constexpr std::uint32_t fill = 3U << 16;
constexpr std::uint32_t teie = 1U << 8;
constexpr std::uint32_t tcie = 1U << 9;
constexpr std::uint32_t teif = 1U << 0;
constexpr std::uint32_t tcif = 1U << 1;
constexpr std::uint32_t ceif = 1U << 5;

constexpr std::uint32_t argb8888 = 0;
constexpr std::uint32_t rgb888 = 1;
constexpr std::uint32_t rgb565 = 2;
constexpr std::uint32_t argb4444 = 4;

constexpr std::uint32_t source = 0x2000'0000;
constexpr std::uint32_t target = 0x2001'0000;
constexpr std::uint32_t ccm = 0x1000'0000;

constexpr std::uint32_t lines_of(std::uint32_t pixels, std::uint32_t lines) {
    return pixels << 16 | lines;
}

class Dma2d : public emu_test::chip_test {
  protected:
    Dma2d() {
        add_memory();
        engine.reset();
    }
    std::uint32_t word_at(std::uint32_t address) {
        std::uint32_t value = 0;
        std::memcpy(&value, core.bus().ram(address, 4), 4);
        return value;
    }
    void set_word(std::uint32_t address, std::uint32_t value) {
        std::memcpy(core.bus().ram(address, 4), &value, 4);
    }
    bool running() { return (read_register(engine, cr) & start) != 0; }

    emu::dma2d engine{core, clocks, core.bus()};
};

TEST_F(Dma2d, MemoryToMemoryCopiesTheAreaWithItsLineOffsetsInTheTimeOfItsWords) {
    // 4 x 3 pixels of a 6-pixel-wide source into an 5-pixel-wide target.
    for (std::uint32_t k = 0; k < 6 * 3; ++k) {
        set_word(source + 4 * k, 0xA000'0000U | k);
    }
    for (std::uint32_t k = 0; k < 5 * 3; ++k) {
        set_word(target + 4 * k, 0xFFFF'FFFFU);
    }
    write_register(engine, fgmar, source);
    write_register(engine, fgor, 2);
    write_register(engine, fgpfccr, argb8888);
    write_register(engine, omar, target);
    write_register(engine, oor, 1);
    write_register(engine, nlr, lines_of(4, 3));
    write_register(engine, cr, memory_to_memory | tcie | start);
    const emu::instant started = core.now();
    // One AHB cycle (HCLK 16 MHz on HSI) for each of the 12 words read and the 12 written.
    const emu::duration length = 24 * emu::period_of_hz(16'000'000);

    wait_until(started + length - 1);
    EXPECT_TRUE(running());
    EXPECT_EQ(read_register(engine, isr), 0U);
    wait_until(started + length);
    EXPECT_FALSE(running());
    EXPECT_EQ(read_register(engine, isr), tcif);
    EXPECT_TRUE(core.exceptions().irq_line(emu::dma2d::irq));
    for (std::uint32_t y = 0; y < 3; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) {
            SCOPED_TRACE(testing::Message() << "pixel " << x << ", line " << y);
            EXPECT_EQ(word_at(target + 4 * (5 * y + x)),
                      x < 4 ? 0xA000'0000U | (6 * y + x) : 0xFFFF'FFFFU);
        }
    }
}

TEST_F(Dma2d, AFillWritesTheOutputColourAsGivenInTheOutputFormat) {
    struct fill_case {
        const char* name;
        std::uint32_t format;
        std::uint32_t colour;
        std::vector<std::uint8_t> pixel;
    };
    const fill_case cases[] = {
        {"ARGB8888", argb8888, 0x1122'3344, {0x44, 0x33, 0x22, 0x11}},
        {"RGB888", rgb888, 0x0011'2233, {0x33, 0x22, 0x11}},
        {"RGB565, red", rgb565, 0xF800, {0x00, 0xF8}},
        {"ARGB4444", argb4444, 0x1234, {0x34, 0x12}},
    };
    for (const fill_case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(core.bus().ram(target, 64), 0xEE, 64);
        write_register(engine, opfccr, c.format);
        write_register(engine, ocolr, c.colour);
        write_register(engine, omar, target);
        write_register(engine, oor, 0);
        write_register(engine, nlr, lines_of(3, 1));
        write_register(engine, cr, fill | start);
        wait(emu::milliseconds(1));
        ASSERT_EQ(read_register(engine, isr), tcif);
        write_register(engine, 0x08, tcif);  // IFCR

        const std::uint8_t* out = core.bus().ram(target, 64);
        const std::size_t size = c.pixel.size();
        for (std::size_t k = 0; k < 3 * size; ++k) {
            EXPECT_EQ(out[k], c.pixel[k % size]) << "byte " << k;
        }
        EXPECT_EQ(out[3 * size], 0xEE);
    }
}

TEST_F(Dma2d, ABadSetUpOrMemoryOutOfReachEndsTheTransferWithAnError) {
    struct error_case {
        const char* name;
        std::uint32_t mode;
        std::uint32_t from, to;
        std::uint32_t format;  // the foreground's (copy) or the output's (fill)
        std::uint32_t size;
        std::uint32_t flag;
    };
    const error_case cases[] = {
        {"copy from a misaligned ARGB8888 source", memory_to_memory, source + 2, target, argb8888,
         lines_of(4, 4), ceif},
        {"copy to a misaligned ARGB8888 target", memory_to_memory, source, target + 1, argb8888,
         lines_of(4, 4), ceif},
        {"fill a misaligned RGB565 target", fill, 0, target + 1, rgb565, lines_of(4, 4), ceif},
        {"fill in an output format that does not exist", fill, 0, target, 5, lines_of(4, 4), ceif},
        {"no pixels a line", fill, 0, target, argb8888, lines_of(0, 4), ceif},
        {"no lines", memory_to_memory, source, target, argb8888, lines_of(4, 0), ceif},
        {"fill CCM", fill, 0, ccm, argb8888, lines_of(4, 4), teif},
        {"copy from CCM", memory_to_memory, ccm, target, argb8888, lines_of(4, 4), teif},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.reset();
        std::memset(core.bus().ram(target, 64), 0xEE, 64);
        write_register(engine, fgmar, c.from);
        write_register(engine, fgpfccr, c.format);
        write_register(engine, opfccr, c.format);
        write_register(engine, omar, c.to);
        write_register(engine, nlr, c.size);
        write_register(engine, cr, c.mode | teie | start);
        if (c.flag == ceif) {
            EXPECT_EQ(read_register(engine, isr), ceif);  // at once
        }
        wait(emu::milliseconds(1));
        EXPECT_EQ(read_register(engine, isr), c.flag);
        EXPECT_FALSE(running());
        EXPECT_EQ(core.exceptions().irq_line(emu::dma2d::irq), c.flag == teif);
        EXPECT_EQ(core.bus().ram(target, 64)[4], 0xEE);
    }
}

}  // namespace
