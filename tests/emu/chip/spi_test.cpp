// SPI as a full-duplex master (RM0090 28.3.1, 28.3.3, 28.3.5, 28.3.7, 28.4): a frame written to
// DR moves to the shift register (TXE) and goes out in 8 or 16 bit times at PCLK / 2^(BR+1), in
// CR1's clock polarity, phase and bit order, BSY set until its last SCK edge; the frame shifted in
// sets RXNE on the last sampling edge, or OVR if the one before was not read (the new one is
// lost); a DR read then an SR read clears OVR. SSM with SSI 0 on a master is a mode fault: MODF,
// MSTR and SPE cleared, until an SR access and a CR1 write.
#include "chip/spi.hpp"

#include <string>
#include <vector>

#include "chip_fixture.hpp"

namespace {

using emu_test::read_register;
using emu_test::write_register;

constexpr std::uint32_t cr1 = 0x00;
constexpr std::uint32_t cr2 = 0x04;
constexpr std::uint32_t sr = 0x08;
constexpr std::uint32_t dr = 0x0C;

constexpr std::uint32_t cpha = 1U << 0;
constexpr std::uint32_t cpol = 1U << 1;
constexpr std::uint32_t mstr = 1U << 2;
constexpr std::uint32_t spe = 1U << 6;
constexpr std::uint32_t lsbfirst = 1U << 7;
constexpr std::uint32_t ssi = 1U << 8;
constexpr std::uint32_t ssm = 1U << 9;
constexpr std::uint32_t dff = 1U << 11;
constexpr std::uint32_t errie = 1U << 5;
constexpr std::uint32_t rxne = 1U << 0;
constexpr std::uint32_t txe = 1U << 1;
constexpr std::uint32_t modf = 1U << 5;
constexpr std::uint32_t ovr = 1U << 6;
constexpr std::uint32_t bsy = 1U << 7;

constexpr std::uint64_t pclk_hz = 90'000'000;
constexpr std::uint32_t master = mstr | spe | ssm | ssi;

class Spi : public emu_test::chip_test {
  protected:
    Spi() {
        port.reset();
        port.attach([this](const emu::spi_frame& frame) {
            sent.push_back(frame.value);
            return static_cast<std::uint16_t>(frame.value ^ 0xFFFFU);
        });
        port.on_frame([this](const emu::spi_frame& frame) { ended.push_back(frame); });
    }
    std::uint32_t status() { return read_register(port, sr); }

    emu::spi port{core, emu::spi::spi5_irq, [] { return pclk_hz; }};
    std::vector<std::uint16_t> sent;    // at each last sampling edge
    std::vector<emu::spi_frame> ended;  // at each last edge
};

// The bits of a frame in the order they go out on MOSI.
std::string wire_bits(const emu::spi_frame& f) {
    std::string bits;
    for (unsigned k = 0; k < f.bits; ++k) {
        bits += f.bit_on_wire(k) ? '1' : '0';
    }
    return bits;
}

TEST_F(Spi, AFrameGoesOutInCr1sFormatWithRxneAtItsLastSamplingEdgeAndBsyUntilItsLastEdge) {
    struct frame_case {
        const char* name;
        std::uint32_t br;
        std::uint32_t format;
        std::uint16_t frame;
        unsigned bits;
        const char* wire;  // MOSI, bit by bit
    };
    const frame_case cases[] = {
        {"mode 0, MSB first, PCLK / 2", 0, 0, 0xA5, 8, "10100101"},
        {"mode 1, PCLK / 16", 3, cpha, 0x3C, 8, "00111100"},
        {"mode 2, LSB first, PCLK / 4", 1, cpol | lsbfirst, 0x01, 8, "10000000"},
        {"mode 3, 16 bits, PCLK / 256", 7, cpol | cpha | dff, 0x1234, 16, "0001001000110100"},
    };
    for (const frame_case& c : cases) {
        SCOPED_TRACE(c.name);
        port.reset();
        sent.clear();
        ended.clear();
        write_register(port, cr1, master | c.format | c.br << 3);
        write_register(port, dr, c.frame);
        const emu::instant started = core.now();
        const emu::duration bit = (std::uint64_t{2} << c.br) * emu::period_of_hz(pclk_hz);
        // CPHA 0 samples on each bit's first edge, half a bit in; CPHA 1 on its second.
        const bool second_edge = (c.format & cpha) != 0;
        const emu::instant last_sample =
            started + (c.bits - 1) * bit + (second_edge ? bit : bit / 2);
        const emu::instant last_edge = started + c.bits * bit;
        EXPECT_EQ(status() & (txe | bsy), txe | bsy);  // the buffer is free at once

        wait_until(last_sample - 1);
        EXPECT_EQ(status() & (rxne | bsy), bsy);
        EXPECT_TRUE(sent.empty());
        wait_until(last_sample);
        EXPECT_EQ(status() & (rxne | bsy), rxne | (last_sample < last_edge ? bsy : 0U));
        EXPECT_EQ(sent, std::vector<std::uint16_t>{c.frame});
        if (last_sample < last_edge) {
            wait_until(last_edge - 1);
            EXPECT_TRUE(ended.empty());
        }
        wait_until(last_edge);
        EXPECT_EQ(status() & (rxne | bsy | txe), rxne | txe);
        ASSERT_EQ(ended.size(), 1U);
        const emu::spi_frame& f = ended[0];
        EXPECT_EQ(f.start, started);
        EXPECT_EQ(f.bit_time, bit);
        EXPECT_EQ(f.end(), last_edge);
        EXPECT_EQ(f.sampling_edge(c.bits - 1), last_sample);
        EXPECT_EQ(f.cpol, (c.format & cpol) != 0);
        EXPECT_EQ(f.cpha, second_edge);
        EXPECT_EQ(wire_bits(f), c.wire);
        EXPECT_EQ(read_register(port, dr), c.frame ^ (c.bits == 16 ? 0xFFFFU : 0xFFU));
        EXPECT_EQ(status() & rxne, 0U);
    }
}

TEST_F(Spi, ASecondFrameWaitsInTheBufferAndItsDataIsLostIfTheFirstIsUnread) {
    write_register(port, cr1, master);  // 8 bits at PCLK / 2: 128 units a frame
    write_register(port, dr, 0x11);
    write_register(port, dr, 0x22);
    EXPECT_EQ(status() & (txe | bsy), bsy);  // the second waits for the shift register
    wait(128);
    // The second follows the first at once: BSY never drops in between.
    EXPECT_EQ(status() & (txe | bsy | rxne), txe | bsy | rxne);
    ASSERT_EQ(ended.size(), 1U);
    wait(128);
    EXPECT_EQ(status() & (bsy | ovr), ovr);
    EXPECT_EQ(sent, (std::vector<std::uint16_t>{0x11, 0x22}));
    ASSERT_EQ(ended.size(), 2U);
    EXPECT_EQ(ended[1].start, ended[0].end());

    EXPECT_EQ(read_register(port, dr), 0xEEU);  // the first frame's answer, not the second's
    EXPECT_NE(status() & ovr, 0U);              // this SR read completes the clearing sequence
    EXPECT_EQ(status() & ovr, 0U);
}

TEST_F(Spi, SoftwareSlaveSelectLowOnAMasterIsAModeFault) {
    write_register(port, cr2, errie);
    write_register(port, cr1, mstr | spe | ssm);  // SSI 0: another master selects us
    EXPECT_NE(status() & modf, 0U);
    EXPECT_EQ(read_register(port, cr1) & (mstr | spe), 0U);
    EXPECT_TRUE(core.exceptions().irq_line(emu::spi::spi5_irq));

    write_register(port, dr, 0x55);  // no master: nothing is shifted
    wait(1000);
    EXPECT_TRUE(sent.empty());

    // Cleared by an SR access (made above) and then a write to CR1.
    write_register(port, cr1, master);
    EXPECT_EQ(status() & modf, 0U);
    EXPECT_FALSE(core.exceptions().irq_line(emu::spi::spi5_irq));
    EXPECT_EQ(read_register(port, cr1) & (mstr | spe), mstr | spe);
}

}  // namespace
