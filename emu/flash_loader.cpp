#include "flash_loader.hpp"

#include <array>
#include <cstdio>
#include <vector>

namespace emulator {

namespace {

using emu::flash_interface;
using emu::memory_map;

constexpr std::uint32_t keyr = 0x04;
constexpr std::uint32_t sr = 0x0C;
constexpr std::uint32_t cr = 0x10;
constexpr std::uint32_t key1 = 0x4567'0123;
constexpr std::uint32_t key2 = 0xCDEF'89AB;
constexpr std::uint32_t pg = 1U << 0;
constexpr std::uint32_t ser = 1U << 1;
constexpr std::uint32_t psize_x32 = 2U << 8;
constexpr std::uint32_t strt = 1U << 16;
constexpr std::uint32_t lock = 1U << 31;
constexpr std::uint32_t sr_errors = 0x1F2;  // OPERR, WRPERR, PGAERR, PGPERR, PGSERR, RDERR

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// SNB for sector n: bank 2's sectors from 0b10000 on (RM0090 3.9.5).
std::uint32_t snb(unsigned n) {
    return (n < 12 ? n : 0x10U + (n - 12)) << 3;
}

}  // namespace

std::string memory_map_xml() {
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
        "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n<memory-map>\n";
    const auto region = [&xml](const char* type, std::uint32_t start, std::uint32_t length) {
        xml += std::string{"  <memory type=\""} + type + "\" start=\"" + hex(start) +
               "\" length=\"" + hex(length) + "\"/>\n";
    };
    region("rom", 0, memory_map::flash_size);  // flash seen at 0 (BOOT0 low)
    region("ram", 0x1000'0000, 64U << 10);     // CCM
    // Each bank: 4 x 16 KB, 64 KB, 7 x 128 KB; gdb erases whole blocks of each run.
    for (std::uint32_t bank = 0; bank < 2; ++bank) {
        const std::uint32_t first = memory_map::flash_base + bank * emu::flash_memory::bank_size;
        const std::array<std::array<std::uint32_t, 3>, 3> runs{{{0, 0x1'0000, 0x4000},
                                                                {0x1'0000, 0x1'0000, 0x1'0000},
                                                                {0x2'0000, 0xE'0000, 0x2'0000}}};
        for (const auto& [offset, length, block] : runs) {
            xml += "  <memory type=\"flash\" start=\"" + hex(first + offset) + "\" length=\"" +
                   hex(length) + "\">\n    <property name=\"blocksize\">" + hex(block) +
                   "</property>\n  </memory>\n";
        }
    }
    region("rom", flash_interface::option_bytes_2, memory_map::page_size);
    region("rom", 0x1FFF'0000, 0x7C00);  // system memory, OTP, the ID and the flash size
    region("rom", flash_interface::option_bytes_1, memory_map::page_size);
    region("ram", 0x2000'0000, 192U << 10);   // SRAM1, SRAM2, SRAM3
    region("ram", 0x4000'0000, 0x2000'0000);  // the peripherals
    region("ram", 0xE000'0000, 0x2000'0000);  // the core's private peripheral bus
    xml += "</memory-map>\n";
    return xml;
}

bool flash_loader::write_register(std::uint32_t offset, std::uint32_t value) {
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        bytes[k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    return board_.core().bus().debug_write(flash_interface::base + offset, bytes) == bytes.size();
}

std::uint32_t flash_loader::read_register(std::uint32_t offset) {
    std::array<std::uint8_t, 4> bytes{};
    board_.core().bus().debug_read(flash_interface::base + offset, bytes);
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        value |= std::uint32_t{bytes[k]} << (8 * k);
    }
    return value;
}

std::string flash_loader::wait() {
    board_.core().sleep_until(board_.flash().busy_until());
    const std::uint32_t errors = read_register(sr) & sr_errors;
    if (errors == 0) {
        return {};
    }
    write_register(sr, errors);
    return "the flash interface reports FLASH_SR " + hex(errors);
}

std::string flash_loader::unlock() {
    if (std::string busy = wait(); !busy.empty()) {
        return busy;  // the image's own operation failed: that comes first
    }
    if ((read_register(cr) & lock) == 0) {
        return {};
    }
    if (!write_register(keyr, key1) || !write_register(keyr, key2) ||
        (read_register(cr) & lock) != 0) {
        return "the flash interface is locked until the next reset (a wrong key was written)";
    }
    return {};
}

std::string flash_loader::erase(std::uint32_t address, std::uint32_t length) {
    const std::uint64_t end = std::uint64_t{address} + length;
    if (address < memory_map::flash_base ||
        end > std::uint64_t{memory_map::flash_base} + memory_map::flash_size) {
        return "vFlashErase " + hex(address) + "+" + hex(length) + " is not in flash";
    }
    std::vector<unsigned> sectors;
    for (std::uint32_t at = address - memory_map::flash_base; at < end - memory_map::flash_base;) {
        const unsigned n = *emu::flash_memory::sector_of(at);
        const emu::flash_memory::sector s = emu::flash_memory::sector_at(n);
        if (s.offset != at || std::uint64_t{s.offset} + s.size > end - memory_map::flash_base) {
            return "vFlashErase " + hex(address) + "+" + hex(length) + " is not whole sectors";
        }
        sectors.push_back(n);
        at = s.offset + s.size;
    }
    if (std::string why = unlock(); !why.empty()) {
        return why;
    }
    for (const unsigned n : sectors) {
        write_register(cr, ser | snb(n) | psize_x32);
        write_register(cr, ser | snb(n) | psize_x32 | strt);
        if (std::string why = wait(); !why.empty()) {
            return "erasing sector " + std::to_string(n) + ": " + why;
        }
    }
    write_register(cr, 0);
    return {};
}

std::string flash_loader::write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    const std::uint64_t end = std::uint64_t{address} + bytes.size();
    if (address < memory_map::flash_base ||
        end > std::uint64_t{memory_map::flash_base} + memory_map::flash_size) {
        return "vFlashWrite " + hex(address) + "+" + hex(static_cast<std::uint32_t>(bytes.size())) +
               " is not in flash";
    }
    if (std::string why = unlock(); !why.empty()) {
        return why;
    }
    write_register(cr, pg | psize_x32);
    memory_map& bus = board_.core().bus();
    // Whole words; the bytes of a word outside the range keep what flash holds.
    for (std::uint32_t word = address & ~3U; word < end; word += 4) {
        std::array<std::uint8_t, 4> now{};
        bus.debug_read(word, now);
        std::array<std::uint8_t, 4> wanted = now;
        for (std::uint32_t k = 0; k < 4; ++k) {
            if (word + k >= address && word + k < end) {
                wanted[k] = bytes[word + k - address];
            }
        }
        if (wanted == now) {
            continue;
        }
        bus.debug_write(word, wanted);
        if (std::string why = wait(); !why.empty()) {
            return "programming " + hex(word) + ": " + why;
        }
        bus.debug_read(word, now);
        if (now != wanted) {
            write_register(cr, 0);
            return "flash at " + hex(word) + " is not erased: erase it first";
        }
    }
    write_register(cr, 0);
    return {};
}

std::string flash_loader::done() {
    std::string why = wait();
    write_register(cr, lock);
    return why;
}

}  // namespace emulator
