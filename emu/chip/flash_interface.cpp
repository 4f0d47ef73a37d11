#include "chip/flash_interface.hpp"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <utility>

#include "chip/register_bits.hpp"

namespace emu {

using namespace flash_memory;

namespace {

constexpr std::uint32_t acr = 0x00;
constexpr std::uint32_t keyr = 0x04;
constexpr std::uint32_t optkeyr = 0x08;
constexpr std::uint32_t sr = 0x0C;
constexpr std::uint32_t cr = 0x10;
constexpr std::uint32_t optcr = 0x14;
constexpr std::uint32_t optcr1 = 0x18;

// ACR: LATENCY[3:0], PRFTEN 8, ICEN 9, DCEN 10; ICRST 11 and DCRST 12 act and read as zero.
constexpr std::uint32_t acr_writable = 0x70FU;
constexpr unsigned icen = 9;
constexpr unsigned dcen = 10;
constexpr unsigned icrst = 11;
constexpr unsigned dcrst = 12;

constexpr std::uint32_t key1 = 0x4567'0123;
constexpr std::uint32_t key2 = 0xCDEF'89AB;
constexpr std::uint32_t optkey1 = 0x0819'2A3B;
constexpr std::uint32_t optkey2 = 0x4C5D'6E7F;

// SR (RM0090 3.9.4).
constexpr std::uint32_t eop = 1U << 0;
constexpr std::uint32_t operr = 1U << 1;
constexpr std::uint32_t wrperr = 1U << 4;
constexpr std::uint32_t pgaerr = 1U << 5;
constexpr std::uint32_t pgperr = 1U << 6;
constexpr std::uint32_t pgserr = 1U << 7;
constexpr std::uint32_t rderr = 1U << 8;
constexpr std::uint32_t bsy = 1U << 16;
constexpr std::uint32_t sr_clearable = eop | operr | wrperr | pgaerr | pgperr | pgserr | rderr;

// CR (RM0090 3.9.5).
constexpr std::uint32_t pg = 1U << 0;
constexpr std::uint32_t ser = 1U << 1;
constexpr std::uint32_t mer = 1U << 2;  // bank 1
constexpr unsigned snb_shift = 3;
constexpr std::uint32_t snb_mask = 0x1FU << snb_shift;
constexpr unsigned psize_shift = 8;
constexpr std::uint32_t psize_mask = 3U << psize_shift;
constexpr std::uint32_t mer1 = 1U << 15;  // bank 2
constexpr std::uint32_t strt = 1U << 16;
constexpr std::uint32_t eopie = 1U << 24;
constexpr std::uint32_t errie = 1U << 25;
constexpr std::uint32_t lock = 1U << 31;
constexpr std::uint32_t cr_writable =
    pg | ser | mer | snb_mask | psize_mask | mer1 | eopie | errie | lock;

// OPTCR (RM0090 3.9.6, 3.9.7): OPTLOCK, OPTSTRT, BOR_LEV, BFB2, the user bits, RDP, nWRP of
// sectors 0..11, DB1M and SPRMOD; OPTCR1: nWRP of sectors 12..23.
constexpr std::uint32_t optlock = 1U << 0;
constexpr std::uint32_t optstrt = 1U << 1;
constexpr std::uint32_t optcr_writable = 0xCFFF'FFFC;
constexpr std::uint32_t optcr1_writable = 0x0FFF'0000;
constexpr std::uint32_t bfb2 = 1U << 4;
constexpr std::uint32_t sprmod = 1U << 31;
constexpr unsigned nwrp_shift = 16;
constexpr unsigned rdp_shift = 8;
constexpr std::uint32_t rdp_level_0 = 0xAA;
constexpr std::uint32_t rdp_level_2 = 0xCC;
// As from the factory: OPTLOCK, BOR off, the user bits set, RDP 0xAA, no sector protected.
constexpr std::uint32_t factory_optcr = 0x0FFF'AAED;
constexpr std::uint32_t factory_optcr1 = 0x0FFF'0000;

constexpr std::uint32_t system_memory_base = 0x1FFF'0000;
constexpr std::uint32_t system_memory_size = 0x7C00;  // to the page past the flash size
constexpr std::uint32_t otp_lock_bytes = memory_map::otp_base + 0x200;
constexpr std::uint32_t otp_block = 32;

std::string hex(std::uint32_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

unsigned bytes_of(flash_memory::parallelism p) {
    return 1U << static_cast<unsigned>(p);
}

}  // namespace

flash_interface::flash_interface(machine& core, std::function<std::uint64_t()> hclk_hz,
                                 complaints& notes)
    : core_{core},
      hclk_hz_{std::move(hclk_hz)},
      complaints_{notes},
      cr_{lock},
      optcr_{factory_optcr},
      optcr1_{factory_optcr1},
      stored_optcr_{factory_optcr},
      stored_optcr1_{factory_optcr1} {
    memory_map& bus = core_.bus();
    // The bootloader's code is not modelled: system memory reads erased, as does the OTP area.
    system_memory_ = bus.add_rom(system_memory_base, system_memory_size);
    for (std::size_t k = 0; k < unique_id.size(); ++k) {
        std::memcpy(&system_memory_[unique_id_address - system_memory_base + 4 * k], &unique_id[k],
                    4);
    }
    const std::uint16_t kilobytes = memory_map::flash_size / 1024;
    std::memcpy(&system_memory_[flash_size_address - system_memory_base], &kilobytes,
                sizeof kilobytes);
    option_area_1_ = bus.add_rom(option_bytes_1, memory_map::page_size);
    option_area_2_ = bus.add_rom(option_bytes_2, memory_map::page_size);
    write_option_bytes();
    bus.set_programming(this);
}

flash_interface::~flash_interface() {
    core_.bus().set_programming(nullptr);
}

// --- reset and read access -------------------------------------------------------------------

void flash_interface::reset() {
    if (operation_) {
        // The chip stops the operation half done.
        complaints_.add("reset the chip during a flash " + operation_->what +
                        ": what it changed is undefined");
        core_.events().cancel(operation_->event);
        operation_.reset();
    }
    core_.stall_flash_fetches(0, 0, 0);
    acr_ = 0;
    cr_ = lock;
    sr_ = 0;
    optcr_ = stored_optcr_ | optlock;
    optcr1_ = stored_optcr1_;
    keys_ = key_state::locked;
    option_keys_ = key_state::locked;
    refused_ = false;
    update_interrupt();
    check_latency();
}

void flash_interface::check_latency() {
    const std::uint64_t hz = hclk_hz_();
    const unsigned needed = wait_states_needed(hz);
    if (wait_states() >= needed) {
        core_.on_next_flash_fetch({});
        return;
    }
    core_.on_next_flash_fetch([this, hz, needed] {
        complaints_.add("fetched from flash at " + std::to_string(hz / 1'000'000) +
                        " MHz HCLK with " + std::to_string(wait_states()) + " wait states, " +
                        std::to_string(needed) + " needed");
    });
}

instant flash_interface::busy_until() const {
    return operation_ ? operation_->ends_at : core_.now();
}

std::uint32_t flash_interface::read(std::uint32_t offset, unsigned size) {
    std::uint32_t value = 0;
    switch (offset & ~3U) {
        case acr:
            value = acr_;
            break;
        case sr:
            value = sr_ | (busy() ? bsy : 0U);
            break;
        case cr:
            value = cr_ | (busy() && (cr_ & (ser | mer | mer1)) != 0 ? strt : 0U);
            break;
        case optcr:
            value = optcr_ | (busy() && operation_->what == "option byte program" ? optstrt : 0U);
            break;
        case optcr1:
            value = optcr1_;
            break;
        default:
            break;  // the key registers read as zero
    }
    return lanes_of_word(value, offset, size);
}

// --- the registers ---------------------------------------------------------------------------

void flash_interface::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    switch (offset & ~3U) {
        case acr: {
            const std::uint32_t v = merge_into_word(acr_, offset, value, size);
            // A cache may be reset only while it is disabled (RM0090 3.9.1, ICRST and DCRST).
            if (is_set(v, icrst) && is_set(acr_, icen)) {
                complaints_.add("reset the flash instruction cache while it was enabled");
            }
            if (is_set(v, dcrst) && is_set(acr_, dcen)) {
                complaints_.add("reset the flash data cache while it was enabled");
            }
            acr_ = v & acr_writable;
            check_latency();
            break;
        }
        case keyr:
            write_keys(value, key1, key2, keys_, "FLASH_KEYR");
            if (keys_ == key_state::unlocked) {
                cr_ &= ~lock;
            }
            break;
        case optkeyr:
            write_keys(value, optkey1, optkey2, option_keys_, "FLASH_OPTKEYR");
            if (option_keys_ == key_state::unlocked) {
                optcr_ &= ~optlock;
            }
            break;
        case sr:
            sr_ &= ~(merge_into_word(0, offset, value, size) & sr_clearable);  // rc_w1
            update_interrupt();
            break;
        case cr:
            write_cr(merge_into_word(cr_, offset, value, size));
            break;
        case optcr:
            write_optcr(merge_into_word(optcr_, offset, value, size), true);
            break;
        case optcr1:
            write_optcr(merge_into_word(optcr1_, offset, value, size), false);
            break;
        default:
            break;
    }
}

void flash_interface::write_keys(std::uint32_t value, std::uint32_t first, std::uint32_t second,
                                 key_state& state, const char* register_name) {
    // RM0090 3.5.2, 3.7.2: the two keys in order while locked; any other write to the register
    // is a wrong sequence, which answers with a bus error and locks it until the next reset.
    if (state == key_state::locked && value == first) {
        state = key_state::first_key;
        return;
    }
    if (state == key_state::first_key && value == second) {
        state = key_state::unlocked;
        return;
    }
    if (state != key_state::locked_until_reset) {
        complaints_.add(std::string{"wrote "} + hex(value) + " to " + register_name +
                        (state == key_state::unlocked ? " while unlocked" : ", a wrong key") +
                        ": a bus error, and locked until the next reset");
    }
    state = key_state::locked_until_reset;
    refused_ = true;
}

void flash_interface::write_cr(std::uint32_t value) {
    if (busy()) {
        wait_while_busy("FLASH_CR");
    }
    if ((cr_ & lock) != 0) {
        return;  // locked: nothing of it is written, LOCK itself stays
    }
    cr_ = value & cr_writable;
    if ((cr_ & lock) != 0) {
        keys_ = keys_ == key_state::locked_until_reset ? keys_ : key_state::locked;
    }
    if ((value & strt) != 0 && (cr_ & lock) == 0) {
        start_erase();
    }
}

void flash_interface::write_optcr(std::uint32_t value, bool first_register) {
    if ((optcr_ & optlock) != 0) {
        return;  // OPTLOCK: both option registers are write-protected
    }
    if (!first_register) {
        optcr1_ = value & optcr1_writable;
        return;
    }
    optcr_ = (value & optcr_writable) | (value & optlock);
    if ((value & optlock) != 0) {
        option_keys_ =
            option_keys_ == key_state::locked_until_reset ? option_keys_ : key_state::locked;
    }
    if ((value & optstrt) != 0 && (optcr_ & optlock) == 0) {
        start_option_program();
    }
}

parallelism flash_interface::psize() const {
    return static_cast<parallelism>((cr_ & psize_mask) >> psize_shift);
}

bool flash_interface::write_protected(unsigned sector_number) const {
    // nWRP acts once programmed into the option bytes.
    const std::uint32_t stored = sector_number < 12 ? stored_optcr_ : stored_optcr1_;
    return (stored & (1U << (nwrp_shift + sector_number % 12))) == 0;
}

void flash_interface::fail(std::uint32_t flags, const std::string& why) {
    // OPERR with the error interrupt enabled, for the errors that keep an operation from running
    // (RM0090 3.9.4: parallelism, alignment, write protection).
    const bool operation_error = (flags & (pgaerr | pgperr | wrperr)) != 0;
    sr_ |= flags | (operation_error && (cr_ & errie) != 0 ? operr : 0U);
    complaints_.add(why);
    update_interrupt();
}

void flash_interface::update_interrupt() {
    const bool end = (sr_ & eop) != 0 && (cr_ & eopie) != 0;
    const bool error = (sr_ & operr) != 0 && (cr_ & errie) != 0;
    core_.exceptions().set_irq_line(irq, end || error);
}

// --- operations ------------------------------------------------------------------------------

void flash_interface::wait_while_busy(const char* what) {
    complaints_.add(std::string{"wrote "} + what + " while the flash interface was busy (BSY)");
    // The bus stalls until BSY clears; the operation ends in the stall.
    const instant end = operation_->ends_at;
    core_.events().cancel(operation_->event);
    core_.stall_until(end);
    if (operation_) {
        end_operation();
    }
}

void flash_interface::begin(std::uint32_t first, std::uint32_t end, duration time, std::string what,
                            std::function<void()> finish) {
    const instant ends_at = core_.now() + time;
    operation_ = operation{first, end, ends_at, 0, std::move(finish), std::move(what)};
    operation_->event = core_.events().schedule(ends_at, [this](instant) { end_operation(); });
    core_.stall_flash_fetches(first, end, ends_at);
}

void flash_interface::end_operation() {
    const std::function<void()> finish = std::move(operation_->finish);
    operation_.reset();
    core_.stall_flash_fetches(0, 0, 0);
    if (finish) {
        finish();
    }
    // EOP only with its interrupt enabled (RM0090 3.9.4).
    if ((cr_ & eopie) != 0) {
        sr_ |= eop;
    }
    update_interrupt();
}

void flash_interface::start_erase() {
    const parallelism p = psize();
    if (p == parallelism::x64) {
        complaints_.add(
            "erased flash with PSIZE x64, which needs an external VPP (the board "
            "runs at 3 V: x32 at most)");
    }
    const bool sector_erase = (cr_ & ser) != 0;
    const bool bank_1 = (cr_ & mer) != 0;
    const bool bank_2 = (cr_ & mer1) != 0;
    if (sector_erase && (bank_1 || bank_2)) {
        // RM0090 3.6.3: with SER and MERx both set neither erase is done.
        fail(pgserr, "started an erase with both SER and MER set in FLASH_CR");
        return;
    }
    if (!sector_erase && !bank_1 && !bank_2) {
        return;  // STRT alone starts nothing
    }
    if (sector_erase) {
        // SNB: 0..11 for bank 1, 0b10000 + 0..11 for bank 2 (RM0090 3.9.5).
        const std::uint32_t snb = (cr_ & snb_mask) >> snb_shift;
        const unsigned in_bank = snb & 0xFU;
        if (in_bank >= 12) {
            fail(pgserr, "started a sector erase of SNB " + std::to_string(snb) +
                             ", which names no sector");
            return;
        }
        const unsigned number = (snb & 0x10U) != 0 ? 12 + in_bank : in_bank;
        if (write_protected(number)) {
            fail(wrperr, "erased sector " + std::to_string(number) + ", which is write-protected");
            return;
        }
        const sector s = sector_at(number);
        const std::uint32_t bank = s.offset & ~(bank_size - 1);
        begin(bank, bank + bank_size, sector_erase_time(s.size, p), "sector erase",
              [this, s] { erase(s.offset, s.size); });
        return;
    }
    for (unsigned n = 0; n < sector_count; ++n) {
        if (((n < 12 && bank_1) || (n >= 12 && bank_2)) && write_protected(n)) {
            fail(wrperr,
                 "mass erased a bank with sector " + std::to_string(n) + " write-protected");
            return;
        }
    }
    const std::uint32_t first = bank_1 ? 0 : bank_size;
    const std::uint32_t end = bank_2 ? 2 * bank_size : bank_size;
    begin(first, end, bank_1 && bank_2 ? mass_erase_time(p) : bank_erase_time(p), "mass erase",
          [this, first, end] { erase(first, end - first); });
}

void flash_interface::erase(std::uint32_t offset, std::uint32_t size) {
    std::fill_n(core_.bus().flash().begin() + offset, size, std::uint8_t{0xFF});
    core_.flash_changed(offset, size);
}

void flash_interface::program(std::uint32_t address, std::uint32_t value, unsigned size) {
    if (busy()) {
        wait_while_busy(("flash at " + hex(address)).c_str());
    }
    if ((cr_ & pg) == 0 || (cr_ & lock) != 0) {
        fail(pgserr, "wrote flash at " + hex(address) +
                         ((cr_ & lock) != 0 ? " with the flash interface locked"
                                            : " without PG set in FLASH_CR"));
        return;
    }
    const parallelism p = psize();
    if (p == parallelism::x64) {
        complaints_.add(
            "programmed flash with PSIZE x64, which needs an external VPP (the board "
            "runs at 3 V: x32 at most)");
    } else if (size != bytes_of(p)) {
        // RM0090 3.6.4: the access must match the parallelism.
        fail(pgperr, "programmed " + std::to_string(size) + " bytes at " + hex(address) +
                         " with PSIZE x" + std::to_string(8 * bytes_of(p)));
        return;
    }
    if (address % size != 0 || (address & ~15U) != ((address + size - 1) & ~15U)) {
        fail(pgaerr, "programmed " + std::to_string(size) + " bytes at " + hex(address) +
                         " across a 128-bit row");
        return;
    }
    if (address >= memory_map::otp_base) {
        program_otp(address, value, size);
        return;
    }
    const std::uint32_t offset =
        address < memory_map::flash_size ? address : address - memory_map::flash_base;
    const unsigned number = *sector_of(offset);
    if (write_protected(number)) {
        fail(wrperr,
             "programmed " + hex(address) + " in write-protected sector " + std::to_string(number));
        return;
    }
    std::uint8_t* bytes = core_.bus().flash().data() + offset;
    std::uint32_t old = 0;
    std::memcpy(&old, bytes, size);
    const std::uint32_t mask = size == 4 ? 0xFFFF'FFFFU : (1U << (8 * size)) - 1;
    value &= mask;
    if ((old & value) != value) {
        // A 1 needs an erase: programming clears bits only (RM0090 3.6.4).
        complaints_.add("programmed " + hex(value) + " at " + hex(address) + " over " + hex(old) +
                        ", which is not erased");
    }
    const std::uint32_t programmed = old & value;
    std::memcpy(bytes, &programmed, size);
    core_.flash_changed(offset, size);
    const std::uint32_t bank = offset & ~(bank_size - 1);
    begin(bank, bank + bank_size, program_time(), "program", {});
}

void flash_interface::program_otp(std::uint32_t address, std::uint32_t value, unsigned size) {
    // A block whose lock byte is 0x00 takes no program (RM0090 3.8): as write protection.
    if (address < otp_lock_bytes) {
        const std::uint32_t block = (address - memory_map::otp_base) / otp_block;
        if (system_memory_[otp_lock_bytes + block - system_memory_base] == 0) {
            fail(wrperr,
                 "programmed " + hex(address) + " in locked OTP block " + std::to_string(block));
            return;
        }
    }
    std::uint8_t* bytes = &system_memory_[address - system_memory_base];
    for (unsigned k = 0; k < size; ++k) {
        bytes[k] &= static_cast<std::uint8_t>(value >> (8 * k));
    }
    begin(0, 0, program_time(), "program", {});
}

// --- the option bytes ------------------------------------------------------------------------

void flash_interface::start_option_program() {
    if (busy()) {
        wait_while_busy("OPTCR");
    }
    const std::uint32_t rdp = (optcr_ >> rdp_shift) & 0xFFU;
    const std::uint32_t stored_rdp = (stored_optcr_ >> rdp_shift) & 0xFFU;
    if (rdp != rdp_level_0 && rdp != stored_rdp) {
        complaints_.add(std::string{"set read protection (RDP "} + hex(rdp) + ", level " +
                        (rdp == rdp_level_2 ? "2, for good" : "1") +
                        "), which the emulated board does not model");
    }
    if ((optcr_ & (sprmod | bfb2)) != 0) {
        complaints_.add(
            "set SPRMOD or BFB2 in OPTCR (PCROP, boot from bank 2), which the "
            "emulated board does not model");
    }
    // Back to level 0 from level 1 erases all of flash first (RM0090 3.7.3).
    const bool erases = rdp == rdp_level_0 && stored_rdp != rdp_level_0;
    // The data sheet gives no time for the option bytes: taken as a 16 KB sector's erase.
    const duration time = (erases ? mass_erase_time(parallelism::x32) : duration{0}) +
                          sector_erase_time(0x4000, parallelism::x32);
    begin(0, erases ? 2 * bank_size : 0, time, "option byte program", [this, erases] {
        if (erases) {
            erase(0, 2 * bank_size);
        }
        stored_optcr_ = (optcr_ & optcr_writable & ~optstrt) | optlock;
        stored_optcr1_ = optcr1_ & optcr1_writable;
        optcr_ &= ~optstrt;
        write_option_bytes();
    });
}

void flash_interface::write_option_bytes() {
    // RM0090 3.7.1, table 16: bank 1's user and RDP bytes at 0x1FFF_C000, nWRP of sectors 0..11
    // at 0x1FFF_C008 (with SPRMOD and DB1M); bank 2's nWRP of 12..23 at 0x1FFE_C008.
    const auto halfword = [](std::span<std::uint8_t> area, std::size_t at, std::uint32_t value) {
        area[at] = static_cast<std::uint8_t>(value);
        area[at + 1] = static_cast<std::uint8_t>(value >> 8);
    };
    halfword(option_area_1_, 0, stored_optcr_ & 0xFFFCU);
    halfword(option_area_1_, 8, (stored_optcr_ >> 16) & 0xCFFFU);
    halfword(option_area_2_, 8, (stored_optcr1_ >> 16) & 0x0FFFU);
}

}  // namespace emu
