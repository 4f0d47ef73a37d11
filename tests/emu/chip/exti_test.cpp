// EXTI lines 0..15 from the pins SYSCFG routes to them (RM0090 9.2.3, 12.2, 12.3): an edge
// selected in RTSR or FTSR sets the line's bit in PR whatever IMR holds, but not on a line set
// up for events alone (EMR without IMR); a software edge pends only an unmasked line. A pending
// unmasked line raises its interrupt (EXTI0..4: IRQ 6..10, EXTI9_5: IRQ 23, EXTI15_10: IRQ 40)
// until 1 is written to PR.
#include "chip/exti.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "chip/gpio_port.hpp"
#include "chip/syscfg.hpp"
#include "core/exception_state.hpp"

namespace {

constexpr std::uint32_t imr = 0x00;
constexpr std::uint32_t emr = 0x04;
constexpr std::uint32_t rtsr = 0x08;
constexpr std::uint32_t ftsr = 0x0C;
constexpr std::uint32_t swier = 0x10;
constexpr std::uint32_t pr = 0x14;
constexpr std::uint32_t exticr1 = 0x08;

constexpr int port_a = 0;
constexpr int port_c = 2;

class Exti : public ::testing::Test {
  protected:
    Exti() {
        for (int k = 0; k < 3; ++k) {
            ports[static_cast<std::size_t>(k)] = std::make_unique<emu::gpio_port>(k);
            emu::gpio_port& port = *ports[static_cast<std::size_t>(k)];
            port.reset();
            port.on_level_change(
                [this, k](unsigned pin, bool level) { lines.pin_changed(k, pin, level); });
        }
    }
    emu::gpio_port& port(int index) { return *ports[static_cast<std::size_t>(index)]; }
    // Routes line to the port: four bits a line in EXTICR1..4.
    void route(unsigned line, int port_index) {
        const std::uint32_t offset = exticr1 + 4 * (line / 4);
        const unsigned shift = 4 * (line % 4);
        const std::uint32_t old = routing.read(offset, 4) & ~(0xFU << shift);
        routing.write(offset, old | static_cast<std::uint32_t>(port_index) << shift, 4);
    }

    emu::exception_state exceptions;
    emu::syscfg routing;
    emu::exti lines{exceptions, routing};
    std::array<std::unique_ptr<emu::gpio_port>, 3> ports;
};

TEST_F(Exti, ASelectedEdgeOnARoutedLinePendsItAndAnUnmaskedPendingLineRaisesItsInterrupt) {
    enum class edge { rising, falling };
    struct edge_case {
        const char* name;
        unsigned line;
        int routed, driven;
        std::uint32_t rising, falling, unmasked, event;
        edge e;
        bool pends;
        int irq;
    };
    const edge_case cases[] = {
        {"PA0 rising", 0, port_a, port_a, 1, 0, 1, 0, edge::rising, true, 6},
        {"PC0 on a line routed to PA0", 0, port_a, port_c, 1, 0, 1, 0, edge::rising, false, 6},
        {"PC0 on a line routed to PC0", 0, port_c, port_c, 1, 0, 1, 0, edge::rising, true, 6},
        {"PA3 rising", 3, port_a, port_a, 1, 0, 1, 0, edge::rising, true, 9},
        {"PA6 rising, falling selected", 6, port_a, port_a, 0, 1, 1, 0, edge::rising, false, 23},
        {"PA6 falling", 6, port_a, port_a, 0, 1, 1, 0, edge::falling, true, 23},
        {"PC12 rising", 12, port_c, port_c, 1, 0, 1, 0, edge::rising, true, 40},
        {"PA0 rising, masked", 0, port_a, port_a, 1, 0, 0, 0, edge::rising, true, 6},
        {"PA0 rising, events alone", 0, port_a, port_a, 1, 0, 0, 1, edge::rising, false, 6},
        {"PA0 rising, interrupt and event", 0, port_a, port_a, 1, 0, 1, 1, edge::rising, true, 6},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.reset();
        routing.reset();
        exceptions.reset();
        for (auto& p : ports) {
            p->reset();
            for (unsigned pin = 0; pin < 16; ++pin) {
                p->drive_from_outside(pin, c.e == edge::falling);
            }
        }
        route(c.line, c.routed);
        const std::uint32_t bit = 1U << c.line;
        lines.write(rtsr, c.rising * bit, 4);
        lines.write(ftsr, c.falling * bit, 4);
        lines.write(imr, c.unmasked * bit, 4);
        lines.write(emr, c.event * bit, 4);

        port(c.driven).drive_from_outside(c.line, c.e == edge::rising);
        EXPECT_EQ(lines.read(pr, 4), c.pends ? bit : 0U);
        EXPECT_EQ(exceptions.irq_line(c.irq), c.pends && c.unmasked != 0);

        // Unmasking afterwards raises the request of an edge that pended while masked.
        lines.write(imr, bit, 4);
        EXPECT_EQ(lines.read(pr, 4), c.pends ? bit : 0U);
        EXPECT_EQ(exceptions.irq_line(c.irq), c.pends);
    }
}

TEST_F(Exti, MaskingAPendingLineLowersItsRequestAndTheNvicKeepsThePendingInterrupt) {
    constexpr int exti0_irq = 6;
    route(0, port_a);
    lines.write(rtsr, 0x1, 4);
    lines.write(imr, 0x1, 4);
    port(port_a).drive_from_outside(0, true);
    ASSERT_TRUE(exceptions.irq_line(exti0_irq));
    ASSERT_TRUE(exceptions.is_pending(emu::exception::first_irq + exti0_irq));

    lines.write(imr, 0x0, 4);
    EXPECT_FALSE(exceptions.irq_line(exti0_irq));
    EXPECT_EQ(lines.read(pr, 4), 0x1U);
    EXPECT_TRUE(exceptions.is_pending(emu::exception::first_irq + exti0_irq));

    lines.write(imr, 0x1, 4);
    EXPECT_TRUE(exceptions.irq_line(exti0_irq));
}

TEST_F(Exti, ASoftwareEdgePendsOnlyAnUnmaskedLineAndClearsWithItsPendingBit) {
    lines.write(imr, 0x2, 4);
    lines.write(swier, 0x3, 4);  // line 0 masked, line 1 not
    EXPECT_EQ(lines.read(pr, 4), 0x2U);
    EXPECT_TRUE(exceptions.irq_line(7));

    lines.write(pr, 0x2, 4);
    EXPECT_EQ(lines.read(swier, 4), 0x1U);
    EXPECT_FALSE(exceptions.irq_line(7));
    lines.write(swier, 0x3, 4);  // line 1's bit is 0 again: a new edge
    EXPECT_EQ(lines.read(pr, 4), 0x2U);
}

TEST_F(Exti, WritingOneToThePendingBitClearsItAndLowersTheInterrupt) {
    route(0, port_a);
    route(1, port_a);
    lines.write(rtsr, 0x3, 4);
    lines.write(imr, 0x3, 4);
    port(port_a).drive_from_outside(0, true);
    port(port_a).drive_from_outside(1, true);
    ASSERT_EQ(lines.read(pr, 4), 0x3U);

    lines.write(pr, 0x0, 4);  // zeros change nothing
    EXPECT_EQ(lines.read(pr, 4), 0x3U);
    lines.write(pr, 0x1, 4);
    EXPECT_EQ(lines.read(pr, 4), 0x2U);
    EXPECT_FALSE(exceptions.irq_line(6));
    EXPECT_TRUE(exceptions.irq_line(7));
}

}  // namespace
