// Erase and program through the flash interface (RM0090 3.5..3.7, 3.9), with the STM32F427/429
// data sheet's typical times: the key sequences, SER, MER and PG with each PSIZE, the errors of
// FLASH_SR and the complaints, the option bytes, the read-only areas and the ID registers, and
// the core's view of flash after a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "chip/flash_interface.hpp"
#include "chip_fixture.hpp"
#include "core/dbgmcu.hpp"

namespace {

using emu_test::read_register;
using emu_test::write_register;
using parallelism = emu::flash_memory::parallelism;

constexpr std::uint32_t keyr = 0x04;
constexpr std::uint32_t optkeyr = 0x08;
constexpr std::uint32_t sr = 0x0C;
constexpr std::uint32_t cr = 0x10;
constexpr std::uint32_t optcr = 0x14;
constexpr std::uint32_t optcr1 = 0x18;

constexpr std::uint32_t eop = 1U << 0;
constexpr std::uint32_t operr = 1U << 1;
constexpr std::uint32_t wrperr = 1U << 4;
constexpr std::uint32_t pgaerr = 1U << 5;
constexpr std::uint32_t pgperr = 1U << 6;
constexpr std::uint32_t pgserr = 1U << 7;
constexpr std::uint32_t bsy = 1U << 16;

constexpr std::uint32_t pg = 1U << 0;
constexpr std::uint32_t ser = 1U << 1;
constexpr std::uint32_t mer = 1U << 2;
constexpr std::uint32_t mer1 = 1U << 15;
constexpr std::uint32_t strt = 1U << 16;
constexpr std::uint32_t eopie = 1U << 24;
constexpr std::uint32_t errie = 1U << 25;
constexpr std::uint32_t lock = 1U << 31;
constexpr std::uint32_t snb(std::uint32_t value) {
    return value << 3;
}
constexpr std::uint32_t psize(parallelism p) {
    return static_cast<std::uint32_t>(p) << 8;
}

constexpr std::uint32_t key1 = 0x4567'0123;
constexpr std::uint32_t key2 = 0xCDEF'89AB;
constexpr std::uint32_t optkey1 = 0x0819'2A3B;
constexpr std::uint32_t optkey2 = 0x4C5D'6E7F;
constexpr std::uint32_t flash = emu::memory_map::flash_base;

class FlashProgramming : public emu_test::chip_test {
  protected:
    FlashProgramming() {
        add_memory();
        flash_model.reset();
    }
    void unlock() {
        write_register(flash_model, keyr, key1);
        write_register(flash_model, keyr, key2);
    }
    std::uint32_t flash_word(std::uint32_t address) {
        std::uint32_t value = 0;
        std::memcpy(&value, core.bus().flash().data() + (address - flash), sizeof value);
        return value;
    }
    void put_word(std::uint32_t address, std::uint32_t value) {
        std::memcpy(core.bus().flash().data() + (address - flash), &value, sizeof value);
    }
    std::uint32_t status() { return read_register(flash_model, sr); }
    bool complained_of(const std::string& part) {
        return std::ranges::any_of(notes.kinds(), [&part](const std::string& kind) {
            return kind.find(part) != std::string::npos;
        });
    }
    // Starts an erase with cr, and sees BSY held until exactly its time has passed.
    void erase_and_wait(std::uint32_t control, emu::duration expected) {
        const emu::instant start = core.now();
        write_register(flash_model, cr, control | strt);
        EXPECT_NE(status() & bsy, 0U);
        wait_until(start + expected - 1);
        EXPECT_NE(status() & bsy, 0U) << "busy until the data sheet's time";
        wait_until(start + expected);
        EXPECT_EQ(status() & bsy, 0U);
    }

    emu::complaints notes;
    emu::flash_interface flash_model{core, [] { return 16'000'000ULL; }, notes};
};

TEST_F(FlashProgramming, TheKeysInOrderUnlockFlashCrAndLockSetsItAgain) {
    EXPECT_EQ(read_register(flash_model, cr), lock);
    write_register(flash_model, cr, pg);  // locked: not written
    EXPECT_EQ(read_register(flash_model, cr), lock);
    unlock();
    EXPECT_EQ(read_register(flash_model, cr), 0U);
    EXPECT_FALSE(flash_model.refused_last_write());
    write_register(flash_model, cr, pg | psize(parallelism::x32));
    EXPECT_EQ(read_register(flash_model, cr), pg | psize(parallelism::x32));
    write_register(flash_model, cr, lock);
    EXPECT_EQ(read_register(flash_model, cr), lock);
    unlock();  // the sequence works again after LOCK
    EXPECT_EQ(read_register(flash_model, cr), 0U);
    EXPECT_EQ(read_register(flash_model, keyr), 0U);
    EXPECT_TRUE(notes.empty());
}

TEST_F(FlashProgramming, AWrongKeyIsABusErrorAndLocksFlashCrUntilTheNextReset) {
    struct sequence {
        const char* name;
        std::array<std::uint32_t, 2> keys;
        bool unlocked_first;
    };
    const sequence cases[] = {
        {"a wrong first key", {0x1234'5678, key2}, false},
        {"the keys swapped", {key2, key1}, false},
        {"a wrong second key", {key1, key1}, false},
        {"a key while unlocked", {key1, key2}, true},
    };
    for (const sequence& c : cases) {
        SCOPED_TRACE(c.name);
        notes = emu::complaints{};
        flash_model.reset();
        if (c.unlocked_first) {
            unlock();
        }
        bool refused = false;
        for (const std::uint32_t key : c.keys) {
            write_register(flash_model, keyr, key);
            refused = refused || flash_model.refused_last_write();
        }
        EXPECT_TRUE(refused) << "a bus error";
        EXPECT_FALSE(notes.empty());
        write_register(flash_model, cr, lock);
        unlock();
        EXPECT_TRUE(flash_model.refused_last_write()) << "still locked: every key is refused";
        EXPECT_EQ(read_register(flash_model, cr) & lock, lock);
        flash_model.reset();
        unlock();
        EXPECT_EQ(read_register(flash_model, cr), 0U) << "a reset ends it";
    }
}

TEST_F(FlashProgramming, ADebuggersWrongKeyStopsItsWriteWithAnError) {
    const std::array<std::uint8_t, 4> wrong{1, 2, 3, 4};
    EXPECT_EQ(core.bus().debug_write(emu::flash_interface::base + keyr, wrong), 0U);
}

TEST_F(FlashProgramming, ASectorEraseTakesTheDataSheetsTimeAndErasesAtItsEnd) {
    struct erase_case {
        std::uint32_t snb;
        std::uint32_t address;  // the sector's first byte
        std::uint32_t size;
        parallelism p;
        std::uint64_t ms;
    };
    const erase_case cases[] = {
        {0, flash, 0x4000, parallelism::x8, 400},
        {3, flash + 0xC000, 0x4000, parallelism::x16, 300},
        {4, flash + 0x1'0000, 0x1'0000, parallelism::x16, 700},
        {5, flash + 0x2'0000, 0x2'0000, parallelism::x32, 1000},
        {11, flash + 0xE'0000, 0x2'0000, parallelism::x8, 2000},
        {0x10, flash + 0x10'0000, 0x4000, parallelism::x32, 250},     // sector 12
        {0x14, flash + 0x11'0000, 0x1'0000, parallelism::x32, 550},   // sector 16
        {0x1B, flash + 0x1E'0000, 0x2'0000, parallelism::x16, 1300},  // sector 23
    };
    unlock();
    for (const erase_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "SNB " << c.snb);
        put_word(c.address, 0);
        put_word(c.address + c.size - 4, 0);
        const bool next_sector = c.address + c.size < flash + emu::memory_map::flash_size;
        if (next_sector) {
            put_word(c.address + c.size, 0);
        }
        const emu::instant start = core.now();
        write_register(flash_model, cr, ser | snb(c.snb) | psize(c.p) | eopie | strt);
        EXPECT_NE(read_register(flash_model, cr) & strt, 0U);
        wait_until(start + emu::milliseconds(c.ms) - 1);
        EXPECT_NE(status() & bsy, 0U);
        EXPECT_EQ(flash_word(c.address), 0U) << "erased at the end";
        wait_until(start + emu::milliseconds(c.ms));
        EXPECT_EQ(status(), eop);
        EXPECT_EQ(read_register(flash_model, cr) & strt, 0U);
        EXPECT_EQ(flash_word(c.address), 0xFFFF'FFFFU);
        EXPECT_EQ(flash_word(c.address + c.size - 4), 0xFFFF'FFFFU);
        if (next_sector) {
            EXPECT_EQ(flash_word(c.address + c.size), 0U) << "the next sector stays";
        }
        write_register(flash_model, sr, eop);
        EXPECT_EQ(status(), 0U);
    }
    EXPECT_TRUE(notes.empty());
}

TEST_F(FlashProgramming, ABankOrAMassEraseTakesItsTime) {
    unlock();
    put_word(flash, 0);
    put_word(flash + 0x10'0000, 0);
    erase_and_wait(mer | psize(parallelism::x32), emu::milliseconds(8'000));
    EXPECT_EQ(flash_word(flash), 0xFFFF'FFFFU);
    EXPECT_EQ(flash_word(flash + 0x10'0000), 0U) << "MER erases bank 1 alone";
    put_word(flash, 0);
    erase_and_wait(mer | mer1 | psize(parallelism::x16), emu::milliseconds(22'000));
    EXPECT_EQ(flash_word(flash), 0xFFFF'FFFFU);
    EXPECT_EQ(flash_word(flash + 0x1F'FFFC), 0xFFFF'FFFFU);
    EXPECT_TRUE(notes.empty());
}

TEST_F(FlashProgramming, AnEraseTheManualForbidsIsASequenceError) {
    struct bad_erase {
        const char* name;
        std::uint32_t control;
    };
    const bad_erase cases[] = {
        {"SER with MER", ser | mer | snb(1)},
        {"SER with MER1", ser | mer1 | snb(1)},
        {"an SNB between the banks", ser | snb(12)},
        {"an SNB past bank 2", ser | snb(0x1C)},
    };
    for (const bad_erase& c : cases) {
        SCOPED_TRACE(c.name);
        notes = emu::complaints{};
        flash_model.reset();
        unlock();
        put_word(flash + 0x4000, 0);
        write_register(flash_model, cr, c.control | psize(parallelism::x32) | strt);
        EXPECT_EQ(status(), pgserr);
        EXPECT_FALSE(notes.empty());
        wait(emu::milliseconds(2'000));
        EXPECT_EQ(flash_word(flash + 0x4000), 0U) << "nothing erased";
    }
}

TEST_F(FlashProgramming, EachPsizeProgramsItsOwnAccessSizeInTheProgramTime) {
    struct program_case {
        parallelism p;
        unsigned size;
        std::uint32_t value;
        std::uint32_t expected;  // the word after, from erased
    };
    const program_case cases[] = {
        {parallelism::x8, 1, 0x5A, 0xFFFF'FF5A},
        {parallelism::x16, 2, 0x1234, 0xFFFF'1234},
        {parallelism::x32, 4, 0x0BAD'CAFE, 0x0BAD'CAFE},
    };
    unlock();
    std::uint32_t address = flash + 0x8000;
    for (const program_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size);
        write_register(flash_model, cr, pg | psize(c.p) | eopie);
        const emu::instant start = core.now();
        flash_model.program(address, c.value, c.size);
        EXPECT_EQ(status(), bsy);
        EXPECT_EQ(flash_word(address), c.expected) << "programmed at the write";
        wait_until(start + emu::microseconds(16) - 1);
        EXPECT_EQ(status(), bsy);
        wait_until(start + emu::microseconds(16));
        EXPECT_EQ(status(), eop);
        EXPECT_TRUE(core.exceptions().irq_line(emu::flash_interface::irq)) << "EOPIE";
        write_register(flash_model, sr, eop);
        EXPECT_FALSE(core.exceptions().irq_line(emu::flash_interface::irq));
        address += 16;
    }
    EXPECT_TRUE(notes.empty());
}

TEST_F(FlashProgramming, AProgramTheInterfaceRefusesSetsItsErrorAndWritesNothing) {
    struct refused_case {
        const char* name;
        std::uint32_t control;  // after unlocking, unless locked
        bool locked;
        std::uint32_t address;
        unsigned size;
        std::uint32_t flags;
    };
    const refused_case cases[] = {
        {"without PG", psize(parallelism::x32), false, flash + 0x100, 4, pgserr},
        {"while locked", pg | psize(parallelism::x32), true, flash + 0x100, 4, pgserr},
        {"a byte with PSIZE x32", pg | psize(parallelism::x32), false, flash + 0x100, 1, pgperr},
        {"a word with PSIZE x16", pg | psize(parallelism::x16), false, flash + 0x100, 4, pgperr},
        {"and OPERR with ERRIE", pg | psize(parallelism::x8) | errie, false, flash + 0x100, 2,
         pgperr | operr},
        {"across a row", pg | psize(parallelism::x16), false, flash + 0x10F, 2, pgaerr},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        notes = emu::complaints{};
        flash_model.reset();
        if (!c.locked) {
            unlock();
        }
        write_register(flash_model, cr, c.control);
        flash_model.program(c.address, 0, c.size);
        EXPECT_EQ(status(), c.flags);
        EXPECT_EQ(flash_word(flash + 0x100), 0xFFFF'FFFFU);
        EXPECT_EQ(flash_word(flash + 0x10C), 0xFFFF'FFFFU);
        EXPECT_FALSE(notes.empty());
        // rc_w1: a 0 keeps a flag, a 1 clears it.
        write_register(flash_model, sr, 0);
        EXPECT_EQ(status(), c.flags);
        write_register(flash_model, sr, c.flags);
        EXPECT_EQ(status(), 0U);
    }
}

TEST_F(FlashProgramming, ProgrammingClearsBitsOnlyAndAOneOverAZeroIsAComplaint) {
    unlock();
    write_register(flash_model, cr, pg | psize(parallelism::x32));
    flash_model.program(flash + 0x200, 0xF0F0'FFFF, 4);
    wait(emu::microseconds(16));
    flash_model.program(flash + 0x200, 0x70F0'0FFF, 4);  // clears more bits: allowed
    wait(emu::microseconds(16));
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(flash_word(flash + 0x200), 0x70F0'0FFFU);
    flash_model.program(flash + 0x200, 0x0F0F'FFFF, 4);
    EXPECT_TRUE(complained_of("not erased"));
    EXPECT_EQ(flash_word(flash + 0x200), 0x0000'0FFFU);
}

TEST_F(FlashProgramming, PsizeX64NeedsVppWhichTheBoardLacks) {
    unlock();
    write_register(flash_model, cr, pg | psize(parallelism::x64));
    flash_model.program(flash + 0x300, 0x1234'5678, 4);
    EXPECT_TRUE(complained_of("x64"));
}

TEST_F(FlashProgramming, AWriteWhileBusyStallsUntilTheEndAndIsAComplaint) {
    unlock();
    write_register(flash_model, cr, ser | snb(1) | psize(parallelism::x32) | strt);
    const emu::instant start = core.now();
    write_register(flash_model, cr, pg | psize(parallelism::x32));
    EXPECT_EQ(core.now(), start + emu::milliseconds(250)) << "the bus stalled for the erase";
    EXPECT_EQ(status() & bsy, 0U);
    EXPECT_EQ(read_register(flash_model, cr), pg | psize(parallelism::x32));
    EXPECT_TRUE(complained_of("FLASH_CR while"));
    notes = emu::complaints{};
    flash_model.program(flash + 0x4000, 0x1111'1111, 4);
    flash_model.program(flash + 0x4004, 0x2222'2222, 4);
    EXPECT_EQ(core.now(), start + emu::milliseconds(250) + emu::microseconds(16));
    EXPECT_TRUE(complained_of("busy"));
    EXPECT_EQ(flash_word(flash + 0x4004), 0x2222'2222U);
}

TEST_F(FlashProgramming, AResetAbortsAnOperationWithAComplaint) {
    unlock();
    write_register(flash_model, cr, mer | psize(parallelism::x32) | strt);
    wait(emu::milliseconds(10));
    flash_model.reset();
    EXPECT_EQ(status(), 0U);
    EXPECT_TRUE(complained_of("reset the chip during a flash mass erase"));
    wait(emu::milliseconds(10'000));
    EXPECT_EQ(status(), 0U);
}

TEST_F(FlashProgramming, TheOptionBytesLeaveTheFactoryUnprotectedAndProgramWithTheirKeys) {
    EXPECT_EQ(read_register(flash_model, optcr), 0x0FFF'AAEDU);
    EXPECT_EQ(read_register(flash_model, optcr1), 0x0FFF'0000U);
    std::array<std::uint8_t, 10> bytes{};
    ASSERT_EQ(core.bus().debug_read(emu::flash_interface::option_bytes_1, bytes), bytes.size());
    EXPECT_EQ(bytes[1], 0xAA) << "RDP level 0";
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 0x0FFF) << "no sector write-protected";
    // OPTLOCK: written only after OPTKEYR's keys.
    write_register(flash_model, optcr, 0x0FFD'AAEC);
    EXPECT_EQ(read_register(flash_model, optcr), 0x0FFF'AAEDU);
    write_register(flash_model, optkeyr, optkey1);
    write_register(flash_model, optkeyr, optkey2);
    EXPECT_EQ(read_register(flash_model, optcr), 0x0FFF'AAECU);
    // Sector 1 and sector 13 write-protected (nWRP 0), programmed with OPTSTRT.
    write_register(flash_model, optcr1, 0x0FFD'0000);
    write_register(flash_model, optcr, 0x0FFD'AAEC | 2U);
    EXPECT_NE(status() & bsy, 0U);
    wait(emu::milliseconds(250));
    EXPECT_EQ(status() & bsy, 0U);
    EXPECT_EQ(read_register(flash_model, optcr), 0x0FFD'AAECU);
    ASSERT_EQ(core.bus().debug_read(emu::flash_interface::option_bytes_1, bytes), bytes.size());
    EXPECT_EQ(bytes[8] | bytes[9] << 8, 0x0FFD);
    unlock();
    write_register(flash_model, cr, ser | snb(1) | psize(parallelism::x32) | strt);
    EXPECT_EQ(status(), wrperr);
    write_register(flash_model, sr, wrperr);
    write_register(flash_model, cr, pg | psize(parallelism::x32));
    flash_model.program(flash + 0x10'4000, 0, 4);  // sector 13
    EXPECT_EQ(status(), wrperr);
    // A reset loads the option registers from the option bytes, locked again.
    flash_model.reset();
    EXPECT_EQ(read_register(flash_model, optcr), 0x0FFD'AAEDU);
    EXPECT_EQ(read_register(flash_model, optcr1), 0x0FFD'0000U);
    // A wrong option key is a bus error too.
    write_register(flash_model, optkeyr, optkey2);
    EXPECT_TRUE(flash_model.refused_last_write());
}

TEST_F(FlashProgramming, TheIdRegistersReadAsRm0090GivesThem) {
    emu::memory_map& bus = core.bus();
    std::array<std::uint8_t, 2> size{};
    ASSERT_EQ(bus.debug_read(0x1FFF'7A22, size), size.size());
    EXPECT_EQ(size[0] | size[1] << 8, 2048) << "F_SIZE in KB";
    std::array<std::uint8_t, 12> id{};
    ASSERT_EQ(bus.debug_read(0x1FFF'7A10, id), id.size());
    for (std::size_t k = 0; k < 3; ++k) {
        std::uint32_t word = 0;
        std::memcpy(&word, id.data() + 4 * k, 4);
        EXPECT_EQ(word, emu::flash_interface::unique_id[k]);
    }
    std::array<std::uint8_t, 4> otp{};
    ASSERT_EQ(bus.debug_read(emu::memory_map::otp_base, otp), otp.size());
    EXPECT_EQ(otp, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF})) << "OTP blank";
    // DBGMCU_IDCODE: DEV_ID 0x419 (STM32F42x, F43x), REV_ID 0x2001 (revision 3).
    emu::dbgmcu mcu;
    EXPECT_EQ(mcu.read(0, 4) & 0xFFFU, 0x419U);
    EXPECT_EQ(mcu.read(0, 4) >> 16, 0x2001U);
}

TEST_F(FlashProgramming, TheOtpAreaProgramsOnceAndALockedBlockTakesNothing) {
    unlock();
    write_register(flash_model, cr, pg | psize(parallelism::x8));
    flash_model.program(emu::memory_map::otp_base + 32, 0x42, 1);  // block 1
    wait(emu::microseconds(16));
    flash_model.program(emu::memory_map::otp_base + 0x201, 0x00, 1);  // block 1's lock byte
    wait(emu::microseconds(16));
    EXPECT_TRUE(notes.empty());
    flash_model.program(emu::memory_map::otp_base + 33, 0x42, 1);
    EXPECT_EQ(status(), wrperr);
    std::array<std::uint8_t, 2> block{};
    ASSERT_EQ(core.bus().debug_read(emu::memory_map::otp_base + 32, block), block.size());
    EXPECT_EQ(block, (std::array<std::uint8_t, 2>{0x42, 0xFF}));
}

// The core's stores and fetches: code in SRAM programs flash through the bus as an image
// would, and code programmed into flash is what runs after a reset.
class FlashSeenByTheCore : public FlashProgramming {
  protected:
    static constexpr std::uint32_t code = sram_base;
    static constexpr std::uint32_t hard_fault_spin = sram_base + 0x200;
    FlashSeenByTheCore() {
        core.bus().add_block("FLASH", emu::flash_interface::base, emu::flash_interface::block_size,
                             flash_model);
        put_word(flash, sram_base + 0x8000);
        put_word(flash + 4, code | 1U);
        put_word(flash + 12, hard_fault_spin | 1U);
        halfwords({branch_self}, hard_fault_spin);
    }
    static constexpr std::uint16_t branch_self = 0xE7FE;
    // LDR Rt, [PC, #...] for a literal at `literal`, from an instruction at `at` (T1).
    static std::uint16_t ldr_literal(unsigned rt, std::uint32_t at, std::uint32_t literal) {
        const std::uint32_t pc = (at + 4) & ~3U;
        return static_cast<std::uint16_t>(0x4800U | rt << 8 | (literal - pc) / 4);
    }
    // STR Rt, [Rn, #offset] (T1).
    static std::uint16_t str(unsigned rt, unsigned rn, unsigned offset = 0) {
        return static_cast<std::uint16_t>(0x6000U | (offset / 4) << 6 | rn << 3 | rt);
    }
    void halfwords(std::initializer_list<std::uint16_t> list, std::uint32_t at) {
        for (const std::uint16_t h : list) {
            if (at - flash < emu::memory_map::flash_size) {
                std::memcpy(core.bus().flash().data() + (at - flash), &h, 2);
            } else {
                std::memcpy(core.bus().ram(at, 2), &h, 2);
            }
            at += 2;
        }
    }
    void ram_word(std::uint32_t address, std::uint32_t value) {
        std::memcpy(core.bus().ram(address, 4), &value, 4);
    }
    // Code in SRAM: the keys to KEYR (the second as given), CR := control, value to target.
    void load_programmer(std::uint32_t second_key, std::uint32_t control, std::uint32_t target,
                         std::uint32_t value) {
        constexpr std::uint32_t literals = code + 0x100;
        const std::array<std::uint32_t, 6> pool{
            emu::flash_interface::base, key1, second_key, control, target, value};
        for (std::size_t k = 0; k < pool.size(); ++k) {
            ram_word(literals + 4 * static_cast<std::uint32_t>(k), pool[k]);
        }
        const auto lit = [](std::size_t k) { return literals + 4 * static_cast<std::uint32_t>(k); };
        halfwords(
            {ldr_literal(0, code, lit(0)), ldr_literal(1, code + 2, lit(1)),
             ldr_literal(2, code + 4, lit(2)), str(1, 0, keyr), str(2, 0, keyr),
             ldr_literal(3, code + 10, lit(3)), str(3, 0, cr), ldr_literal(4, code + 14, lit(4)),
             ldr_literal(5, code + 16, lit(5)), str(5, 4), branch_self},
            code);
    }
    void run_for(emu::duration d) { core.run_until(core.now() + d); }
    std::uint32_t pc() { return core.reg(UC_ARM_REG_PC) & ~1U; }
};

TEST_F(FlashSeenByTheCore, TheCoresStoreProgramsFlashAndClearsBitsOnly) {
    put_word(flash + 0x8000, 0x0F0F'0F0F);
    load_programmer(key2, pg | psize(parallelism::x32), flash + 0x8000, 0xFFFF'00FF);
    core.power_up();
    run_for(emu::microseconds(100));
    EXPECT_EQ(pc(), code + 20) << "no fault";
    EXPECT_EQ(flash_word(flash + 0x8000), 0x0F0F'000FU) << "the 1s over 0s stay 0";
    EXPECT_TRUE(complained_of("not erased"));
    EXPECT_EQ(status() & bsy, 0U);
}

TEST_F(FlashSeenByTheCore, TheCoresWrongKeyIsABusFault) {
    load_programmer(0x1111'1111, pg | psize(parallelism::x32), flash + 0x8000, 0);
    core.power_up();
    run_for(emu::microseconds(100));
    EXPECT_EQ(pc(), hard_fault_spin);
    EXPECT_NE(core.scs().scb.cfsr & emu::fault_status::impreciserr, 0U);
    EXPECT_EQ(read_register(flash_model, cr) & lock, lock);
    EXPECT_EQ(flash_word(flash + 0x8000), 0xFFFF'FFFFU);
}

TEST_F(FlashSeenByTheCore, WhatRunsAfterAResetIsWhatADebuggerProgrammed) {
    // First image: MOVS R0, #1 in flash, run (and translated) once.
    constexpr std::uint32_t start = flash + 0x100;
    put_word(flash + 4, start | 1U);
    halfwords({0x2001, branch_self}, start);
    core.power_up();
    run_for(emu::microseconds(10));
    ASSERT_EQ(core.reg(UC_ARM_REG_R0), 1U);
    // A debugger erases sector 0 and programs a second image through the bus, word by word:
    // MOVS R0, #2; MOVS R1, #0; UDIV R2, R0, R1; B . (the divide traps with DIV_0_TRP).
    emu::memory_map& bus = core.bus();
    const auto put = [&bus](std::uint32_t address, std::uint32_t value) {
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &value, 4);
        EXPECT_EQ(bus.debug_write(address, bytes), 4U);
    };
    put(emu::flash_interface::base + keyr, key1);
    put(emu::flash_interface::base + keyr, key2);
    put(emu::flash_interface::base + cr, ser | snb(0) | psize(parallelism::x32) | strt);
    core.sleep_until(flash_model.busy_until());
    put(emu::flash_interface::base + cr, pg | psize(parallelism::x32));
    const std::array<std::uint32_t, 4> image{sram_base + 0x8000, start | 1U, 0,
                                             hard_fault_spin | 1U};
    for (std::size_t k = 0; k < 4; ++k) {
        put(flash + 4 * static_cast<std::uint32_t>(k), image[k]);
        core.sleep_until(flash_model.busy_until());
    }
    const std::array<std::uint32_t, 3> program{0x2100'2002, 0xF2F1'FBB0, 0xE7FE'E7FE};
    for (std::size_t k = 0; k < program.size(); ++k) {
        put(start + 4 * static_cast<std::uint32_t>(k), program[k]);
        core.sleep_until(flash_model.busy_until());
    }
    EXPECT_TRUE(notes.empty());
    core.reset_now(emu::reset_cause::pin);
    core.scs().scb.ccr |= emu::ccr_bits::div_0_trp;
    run_for(emu::microseconds(10));
    EXPECT_EQ(core.reg(UC_ARM_REG_R0), 2U);
    EXPECT_EQ(pc(), hard_fault_spin) << "the new divide traps";
    EXPECT_NE(core.scs().scb.cfsr & emu::fault_status::divbyzero, 0U);
}

TEST_F(FlashSeenByTheCore, ABlankChipLocksUpUntilADebuggerSetsItsPc) {
    put_word(flash, 0xFFFF'FFFF);
    put_word(flash + 4, 0xFFFF'FFFF);
    halfwords({0x2007, branch_self}, code);  // MOVS R0, #7
    core.power_up();
    run_for(emu::microseconds(10));
    EXPECT_EQ(core.state(), emu::core_state::locked_up) << "the empty vector table";
    // The debugger's halt ended the lockup; the core runs from the PC it wrote.
    core.set_reg(UC_ARM_REG_PC, code | 1U);
    core.set_reg(UC_ARM_REG_MSP, sram_base + 0x8000);
    core.registers_changed();
    run_for(emu::microseconds(10));
    EXPECT_EQ(core.state(), emu::core_state::running);
    EXPECT_EQ(core.reg(UC_ARM_REG_R0), 7U);
}

TEST_F(FlashSeenByTheCore, AFetchFromTheBusyBankWaitsAndTheOtherBankRunsOn) {
    // Code in bank 2 (sector 12) runs on while bank 1's sector 1 is erased; code in bank 1
    // waits until the erase is over.
    constexpr std::uint32_t in_bank_2 = flash + 0x10'0000;
    constexpr std::uint32_t in_bank_1 = flash + 0x100;
    halfwords({branch_self}, in_bank_2);
    halfwords({branch_self}, in_bank_1);
    for (const std::uint32_t start : {in_bank_2, in_bank_1}) {
        SCOPED_TRACE(testing::Message() << std::hex << start);
        put_word(flash + 4, start | 1U);
        core.power_up();
        flash_model.reset();
        unlock();
        write_register(flash_model, cr, ser | snb(1) | psize(parallelism::x32) | strt);
        const emu::instant erase_start = core.now();
        const std::uint64_t before = core.instructions();
        run_for(emu::milliseconds(1));
        const bool ran = core.instructions() - before > 1000;
        EXPECT_EQ(ran, start == in_bank_2);
        run_for(emu::milliseconds(260));
        EXPECT_GT(core.now(), erase_start + emu::milliseconds(250));
        EXPECT_EQ(status() & bsy, 0U);
    }
}

}  // namespace
