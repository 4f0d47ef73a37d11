// The JTAG-DP and the AHB-AP against ADIv5: DPACC and APACC scans with their posted reads, the
// power-up handshake in CTRL/STAT, sticky errors and what they discard, WAIT with overrun
// detection, ABORT, SELECT's AP and bank, and the MEM-AP's CSW, TAR, DRW, BDn, byte lanes and
// auto-increment on a bus of the test's.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "jtag/debug_port.hpp"
#include "jtag/memory_access_port.hpp"

namespace {

using namespace emu::jtag;

// Memory at 0x2000_0000.. that answers; anything else is a bus error. It can stall.
class test_bus final : public debug_bus {
  public:
    // Defaulted equality lets a test compare the whole access log with an expected vector in one
    // check.
    struct access {
        bool write;
        std::uint32_t address;
        unsigned size;
        std::uint32_t value;
        bool operator==(const access&) const = default;
    };
    outcome read(std::uint32_t address, unsigned size, std::uint32_t& value) override {
        if (stalled) {
            return outcome::stalled;
        }
        // Logged after the stall check and before the address check, so a stalled attempt leaves
        // no trace while a failed one does. Reads are logged with value 0.
        accesses.push_back({false, address, size, 0});
        if (address < 0x2000'0000) {
            return outcome::error;
        }
        value = 0;
        // Little-endian assembly: 78 56 34 12 from 0x2000'0000 up gives 0x1234'5678. Indexing the
        // map creates a missing byte as zero, so unwritten memory reads as 0.
        for (unsigned k = 0; k < size; ++k) {
            value |= std::uint32_t{bytes[address + k]} << (8 * k);
        }
        return outcome::done;
    }
    outcome write(std::uint32_t address, unsigned size, std::uint32_t value) override {
        if (stalled) {
            return outcome::stalled;
        }
        accesses.push_back({true, address, size, value});
        if (address < 0x2000'0000) {
            return outcome::error;
        }
        // The lowest byte goes to the lowest address: 0xCCDD with size 2 at 0x2000'0006 stores DD
        // there and CC at 0x2000'0007.
        for (unsigned k = 0; k < size; ++k) {
            bytes[address + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
        return outcome::done;
    }
    std::map<std::uint32_t, std::uint8_t> bytes;
    std::vector<access> accesses;
    bool stalled = false;
};

constexpr std::uint32_t powered = 0x5000'0000;  // CSYSPWRUPREQ | CDBGPWRUPREQ
// Each acknowledge bit sits one above its request bit, so this is powered shifted left by one.
constexpr std::uint32_t acks = 0xA000'0000;
constexpr std::uint32_t stickyerr = 1U << 5;
constexpr std::uint32_t stickyorun = 1U << 1;
constexpr std::uint32_t orundetect = 1U << 0;
constexpr std::uint32_t readok = 1U << 6;

// What one capture held. Both parts tell of earlier requests, not of the one the same scan sends.
struct answer {
    std::uint64_t ack;
    std::uint32_t value;  // the previous read's result
};

class DebugPort : public ::testing::Test {
  protected:
    DebugPort() {
        ap.reset();
        dp.power_on_reset();
    }
    // One 35-bit scan under instruction: the capture's answer, then the request's update.
    answer scan(std::uint64_t instruction, bool read, std::uint8_t a, std::uint32_t value = 0) {
        // The instruction is loaded only when it changes, so successive scans of one register go
        // from update to capture with no IR update between them.
        if (dp.instruction() != instruction) {
            dp.update_ir(instruction);
        }
        EXPECT_EQ(dp.dr_length(), 35U);
        const std::uint64_t captured = dp.capture_dr();
        // Bit 0 is the read flag, bits 1 and 2 are address bits 2 and 3, and the data starts at
        // bit 3. A read at 0xC gives 0xC >> 2 << 1 = 6, plus 1, so 7. An address above 0xF would
        // spill into the data bits, which is why the AP helpers mask with 0xC.
        dp.update_dr(std::uint64_t{value} << 3 | std::uint64_t{a} >> 2 << 1 | (read ? 1U : 0U));
        return {captured & 0x7U, static_cast<std::uint32_t>(captured >> 3)};
    }
    // Expects an OK acknowledge, so it can't be used while a stalled access is still pending.
    void dp_write(std::uint8_t a, std::uint32_t value) {
        EXPECT_EQ(scan(debug_port::dpacc_instruction, false, a, value).ack, debug_port::ack_ok);
    }
    // A DP read and the RDBUFF read that fetches its result.
    std::uint32_t dp_read(std::uint8_t a) {
        // The value this scan returns belongs to an earlier request and is dropped.
        scan(debug_port::dpacc_instruction, true, a);
        return scan(debug_port::dpacc_instruction, true, debug_port::rdbuff).value;
    }
    void ap_write(std::uint8_t address, std::uint32_t value) {
        // An AP address is split in two: 0xFC becomes bank 0xF0 in SELECT and 0xC in the scan.
        // SELECT is written whole, so this also puts the AP number back to zero.
        select_bank(address);
        scan(debug_port::apacc_instruction, false, address & 0xC, value);
    }
    std::uint32_t ap_read(std::uint8_t address) {
        select_bank(address);
        scan(debug_port::apacc_instruction, true, address & 0xC);
        return scan(debug_port::dpacc_instruction, true, debug_port::rdbuff).value;
    }
    void select_bank(std::uint8_t address) { dp_write(debug_port::select, address & 0xF0U); }
    void power_up() { dp_write(debug_port::ctrl_stat, powered); }

    test_bus bus;
    memory_access_port ap{bus};
    debug_port dp{ap};
};

TEST_F(DebugPort, PowerUpRequestsAreAcknowledged) {
    EXPECT_EQ(dp_read(debug_port::ctrl_stat), 0U);
    power_up();
    EXPECT_EQ(dp_read(debug_port::ctrl_stat), powered | acks);
    dp_write(debug_port::ctrl_stat, 0);
    EXPECT_EQ(dp_read(debug_port::ctrl_stat), 0U);
}

TEST_F(DebugPort, TheApIdentifiesItselfAndLeadsToTheRomTable) {
    power_up();
    EXPECT_EQ(ap_read(memory_access_port::idr_address), 0x2477'0011U);
    EXPECT_EQ(ap_read(memory_access_port::base), 0xE00F'F003U);
    EXPECT_EQ(ap_read(memory_access_port::cfg), 0U);
    // Read before any CSW write, so this is the value the reset in the fixture leaves.
    EXPECT_EQ(ap_read(memory_access_port::csw), 0x0300'0040U);  // DeviceEn
    EXPECT_TRUE(bus.accesses.empty());
}

TEST_F(DebugPort, ReadsArePostedTheResultComingWithTheNextScan) {
    power_up();
    bus.bytes = {
        {0x2000'0000, 0x78}, {0x2000'0001, 0x56}, {0x2000'0002, 0x34}, {0x2000'0003, 0x12}};
    // Word size without increment, so both DRW reads below fetch the same word.
    ap_write(memory_access_port::csw, 0x2);
    ap_write(memory_access_port::tar, 0x2000'0000);
    scan(debug_port::apacc_instruction, true, memory_access_port::drw);
    // A second AP read returns the first one's result, and the RDBUFF read the second's.
    EXPECT_EQ(scan(debug_port::apacc_instruction, true, memory_access_port::drw).value,
              0x1234'5678U);
    EXPECT_EQ(scan(debug_port::dpacc_instruction, true, debug_port::rdbuff).value, 0x1234'5678U);
    EXPECT_NE(dp_read(debug_port::ctrl_stat) & readok, 0U);
}

TEST_F(DebugPort, BytesAndHalfwordsTravelOnTheirLanesAndTarIncrementsBySize) {
    power_up();
    // The lane follows the low address bits: at 0x2000'0001 the byte is taken from bits 8 to 15,
    // so 0xAA00 stores 0xAA. TAR then moves to 0x2000'0002, and the next byte comes from bits 16
    // to 23.
    ap_write(memory_access_port::csw, 0x10);  // byte, single increment
    ap_write(memory_access_port::tar, 0x2000'0001);
    ap_write(memory_access_port::drw, 0x0000'AA00);  // lane 1
    ap_write(memory_access_port::drw, 0x00BB'0000);  // lane 2
    ap_write(memory_access_port::csw, 0x11);         // halfword
    ap_write(memory_access_port::tar, 0x2000'0006);
    ap_write(memory_access_port::drw, 0xCCDD'0000);  // lanes 2 and 3
    const std::vector<test_bus::access> expected{
        {true, 0x2000'0001, 1, 0xAA}, {true, 0x2000'0002, 1, 0xBB}, {true, 0x2000'0006, 2, 0xCCDD}};
    EXPECT_EQ(bus.accesses, expected);
    EXPECT_EQ(ap_read(memory_access_port::tar), 0x2000'0008U);
    ap_write(memory_access_port::tar, 0x2000'0002);
    ap_write(memory_access_port::csw, 0x10);
    // Reads use the lanes too: the 0xBB stored earlier at 0x2000'0002 comes back in bits 16 to 23,
    // not shifted down.
    EXPECT_EQ(ap_read(memory_access_port::drw), 0x00BB'0000U);
}

TEST_F(DebugPort, AutoIncrementWrapsWithinFourKilobytesAndPackedIsNotImplemented) {
    power_up();
    ap_write(memory_access_port::csw, 0x12);
    // Crossing a 1 KB boundary carries on: 0x3FC + 4 = 0x400. Only the 4 KB boundary below wraps,
    // 0x1FFC going back to 0x1000.
    ap_write(memory_access_port::tar, 0x2000'03FC);
    ap_write(memory_access_port::drw, 1);
    EXPECT_EQ(ap_read(memory_access_port::tar), 0x2000'0400U);
    ap_write(memory_access_port::tar, 0x2000'1FFC);
    ap_write(memory_access_port::drw, 1);
    EXPECT_EQ(ap_read(memory_access_port::tar), 0x2000'1000U);
    ap_write(memory_access_port::csw, 0x22);  // packed
    // The mask keeps the size and increment fields and leaves out status bits such as DeviceEn.
    // The size stays at word while the packed increment reads back as off.
    EXPECT_EQ(ap_read(memory_access_port::csw) & 0x37U, 0x02U);
}

TEST_F(DebugPort, BankedDataRegistersReachTheFourWordsAtTar) {
    power_up();
    ap_write(memory_access_port::csw, 0x12);
    ap_write(memory_access_port::tar, 0x2000'0108);
    // The low four bits of TAR are replaced by the register's offset: 0x2000'0108 gives the block
    // at 0x2000'0100, so BD1 is 0x2000'0104 and BD3 is 0x2000'010C.
    ap_write(memory_access_port::bd0 + 4, 0x1111'2222);
    ap_write(memory_access_port::bd3, 0x3333'4444);
    const std::vector<test_bus::access> expected{{true, 0x2000'0104, 4, 0x1111'2222},
                                                 {true, 0x2000'010C, 4, 0x3333'4444}};
    EXPECT_EQ(bus.accesses, expected);
    EXPECT_EQ(ap_read(memory_access_port::tar), 0x2000'0108U);  // BDn never increment
}

TEST_F(DebugPort, ABusErrorIsStickyAndDiscardsApRequestsUntilCleared) {
    power_up();
    ap_write(memory_access_port::csw, 0x12);
    ap_write(memory_access_port::tar, 0x1000);
    EXPECT_EQ(ap_read(memory_access_port::drw), 0U);
    EXPECT_NE(dp_read(debug_port::ctrl_stat) & stickyerr, 0U);
    EXPECT_EQ(ap_read(memory_access_port::tar), 0U);  // discarded: reads as zero
    // The one access is the failed DRW read itself.
    EXPECT_EQ(bus.accesses.size(), 1U);
    // Writing a one clears the sticky flag. The power-up requests are repeated because the write
    // replaces them as well.
    dp_write(debug_port::ctrl_stat, powered | stickyerr);
    EXPECT_EQ(dp_read(debug_port::ctrl_stat), powered | acks);
    EXPECT_EQ(ap_read(memory_access_port::tar), 0x1000U);  // no increment after the error
}

TEST_F(DebugPort, AnApRequestWithoutThePowerUpIsAStickyError) {
    EXPECT_EQ(ap_read(memory_access_port::idr_address), 0U);
    EXPECT_NE(dp_read(debug_port::ctrl_stat) & stickyerr, 0U);
}

TEST_F(DebugPort, AStalledAccessAnswersWaitAndIgnoresTheRequestsMeanwhile) {
    power_up();
    dp_write(debug_port::ctrl_stat, powered | orundetect);
    ap_write(memory_access_port::csw, 0x02);
    ap_write(memory_access_port::tar, 0x2000'0000);
    bus.bytes = {{0x2000'0000, 0x2A}};
    bus.stalled = true;
    // Scanned directly, since ap_read would go on to fetch RDBUFF. The TAR write above has already
    // selected bank 0.
    scan(debug_port::apacc_instruction, true, memory_access_port::drw);
    EXPECT_EQ(scan(debug_port::apacc_instruction, false, memory_access_port::tar, 0x99).ack,
              debug_port::ack_wait);
    bus.stalled = false;
    // With the bus free again, the pending read finishes by this scan's capture, which returns its
    // result. Only the byte 0x2A was set, so the other three read as zero.
    const answer done = scan(debug_port::dpacc_instruction, true, debug_port::ctrl_stat);
    EXPECT_EQ(done.ack, debug_port::ack_ok);
    EXPECT_EQ(done.value, 0x2AU);
    // The TAR write that met WAIT was not done, and it set STICKYORUN.
    const std::uint32_t status =
        scan(debug_port::dpacc_instruction, true, debug_port::rdbuff).value;
    EXPECT_NE(status & stickyorun, 0U);
    dp_write(debug_port::ctrl_stat, powered | stickyorun);
    EXPECT_EQ(ap_read(memory_access_port::tar), 0x2000'0000U);
}

TEST_F(DebugPort, AbortAbandonsAStalledAccess) {
    power_up();
    ap_write(memory_access_port::csw, 0x12);
    ap_write(memory_access_port::tar, 0x2000'0000);
    bus.stalled = true;
    scan(debug_port::apacc_instruction, false, memory_access_port::drw, 7);
    // Asked of the AP itself, because a scan through the debug port would meet WAIT while the
    // write is pending.
    EXPECT_NE(ap.read(memory_access_port::csw).value & 0x80U, 0U);  // TrInProg
    scan(debug_port::abort_instruction, false, 0, 1);               // DAPABORT
    // Freed only after the abort: a write still pending could now complete and would show in the
    // access log.
    bus.stalled = false;
    EXPECT_EQ(scan(debug_port::dpacc_instruction, true, debug_port::ctrl_stat).ack,
              debug_port::ack_ok);
    EXPECT_TRUE(bus.accesses.empty());
}

TEST_F(DebugPort, OnlyApZeroIsThere) {
    power_up();
    // Written directly because select_bank can't set the AP number in the top byte. Bank 0xF0 with
    // 0xC is the IDR, which is not zero in AP 0, so a zero result shows that AP 1 did not answer
    // as AP 0.
    dp_write(debug_port::select, 0x0100'00F0);
    scan(debug_port::apacc_instruction, true, 0xC);
    EXPECT_EQ(scan(debug_port::dpacc_instruction, true, debug_port::rdbuff).value, 0U);
    EXPECT_EQ(dp_read(debug_port::select), 0x0100'00F0U);
}

}  // namespace
