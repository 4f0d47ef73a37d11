/*
 * Decodes the debug port's scans into register accesses and hands each result to a later scan. A
 * capture first retries an AP access still held, then settles the ACK; the update of the same scan
 * looks at that ACK before it carries out its request. Results meet in one read latch, filled by
 * DP reads at once and by AP accesses when they finish, while errors gather in CTRL/STAT and block
 * further AP requests.
 */
#include "jtag/debug_port.hpp"

namespace emu::jtag {

namespace {

namespace ctrl_bits {
constexpr std::uint32_t orundetect = 1U << 0;
constexpr std::uint32_t stickyorun = 1U << 1;
constexpr std::uint32_t trnmode = 0x3U << 2;
constexpr std::uint32_t stickycmp = 1U << 4;
constexpr std::uint32_t stickyerr = 1U << 5;
constexpr std::uint32_t readok = 1U << 6;
constexpr std::uint32_t masklane = 0xFU << 8;
constexpr std::uint32_t trncnt = 0xFFFU << 12;
constexpr std::uint32_t cdbgrstreq = 1U << 26;
constexpr std::uint32_t cdbgrstack = 1U << 27;
constexpr std::uint32_t cdbgpwrupreq = 1U << 28;
constexpr std::uint32_t cdbgpwrupack = 1U << 29;
constexpr std::uint32_t csyspwrupreq = 1U << 30;
constexpr std::uint32_t csyspwrupack = 1U << 31;
constexpr std::uint32_t sticky = stickyorun | stickycmp | stickyerr;
// Kept as written; the pushed compare and verify of TRNMODE are not implemented (read as 00).
constexpr std::uint32_t writable =
    orundetect | masklane | trncnt | cdbgrstreq | cdbgpwrupreq | csyspwrupreq;
}  // namespace ctrl_bits

constexpr std::uint32_t apsel_shift = 24;
constexpr std::uint32_t apbanksel = 0xF0;

}  // namespace

// The AP is aborted together with held_, so both sides agree that no access is outstanding. The
// selected instruction and the request figures are left alone.
void debug_port::power_on_reset() {
    ctrl_stat_ = 0;
    select_ = 0;
    read_result_ = 0;
    held_ = false;
    answered_wait_ = false;
    ap_.abort();
}

unsigned debug_port::dr_length() const {
    switch (instruction_) {
        case idcode_instruction:
            return 32;
        case abort_instruction:
        case dpacc_instruction:
        case apacc_instruction:
            return access_bits;
        default:
            return 1;  // BYPASS, and every code the DP does not implement
    }
}

std::uint64_t debug_port::capture_dr() {
    if (instruction_ == idcode_instruction) {
        return idcode;
    }
    if (!is_access()) {
        return 0;
    }
    // A held access makes DPACC scans wait too, and gets one retry per capture. If that retry ends
    // in an error, this capture still answers OK with 0; the error shows in CTRL/STAT.
    if (held_) {
        const ap_response response = ap_.retry();
        if (response.what != ap_response::outcome::pending) {
            held_ = false;
            take(response, held_read_);
        }
    }
    answered_wait_ = held_;
    if (answered_wait_) {
        return ack_wait;
    }
    return (std::uint64_t{read_result_} << 3) | ack_ok;
}

void debug_port::update_dr(std::uint64_t value) {
    // Bit 0 is the read flag, bits 2:1 are A[3:2] and the data starts at bit 3: low bits 0b101
    // read address 0x8, SELECT.
    const bool read = (value & 1U) != 0;
    const auto a = static_cast<std::uint8_t>((value >> 1 & 0x3U) << 2);
    const auto data = static_cast<std::uint32_t>(value >> 3);
    if (instruction_ == abort_instruction) {
        // A held access zeroed the read latch when it started, so once it is aborted the next
        // capture answers OK with 0.
        if ((data & 1U) != 0) {  // DAPABORT
            ap_.abort();
            held_ = false;
        }
        return;
    }
    if (!is_access()) {
        return;
    }
    if (answered_wait_) {
        ++waits_;
        if ((ctrl_stat_ & ctrl_bits::orundetect) != 0) {
            ctrl_stat_ |= ctrl_bits::stickyorun;
        }
        return;
    }
    // Counted ahead of the AP's checks, so discarded AP requests are included.
    ++requests_;
    if (instruction_ == dpacc_instruction) {
        read_result_ = read ? read_dp(a) : 0;
        if (!read) {
            write_dp(a, data);
        }
        return;
    }
    access_ap(read, a, data);
}

std::uint32_t debug_port::read_dp(std::uint8_t address) const {
    switch (address) {
        case ctrl_stat:
            return ctrl_stat_;
        case select:
            return select_;
        default:
            return 0;  // 0x0 reserved; RDBUFF reads as zero on a JTAG-DP
    }
}

void debug_port::write_dp(std::uint8_t address, std::uint32_t value) {
    if (address == select) {
        select_ = value & 0xFF00'00FFU;
        return;
    }
    if (address != ctrl_stat) {
        return;
    }
    // A sticky flag clears where a 1 is written, and READOK passes through unchanged. From a zero
    // register, writing 0x5000'0000 (both power-up requests) reads back as 0xF000'0000.
    const std::uint32_t cleared = value & ctrl_bits::sticky;
    std::uint32_t next =
        (ctrl_stat_ & ~(ctrl_bits::writable | cleared)) | (value & ctrl_bits::writable);
    // Each power domain and the debug reset acknowledge their request at once.
    next &= ~(ctrl_bits::cdbgpwrupack | ctrl_bits::csyspwrupack | ctrl_bits::cdbgrstack);
    if ((next & ctrl_bits::cdbgpwrupreq) != 0) {
        next |= ctrl_bits::cdbgpwrupack;
    }
    if ((next & ctrl_bits::csyspwrupreq) != 0) {
        next |= ctrl_bits::csyspwrupack;
    }
    if ((next & ctrl_bits::cdbgrstreq) != 0) {
        next |= ctrl_bits::cdbgrstack;
    }
    ctrl_stat_ = next & ~ctrl_bits::trnmode;
}

void debug_port::access_ap(bool read, std::uint8_t a, std::uint32_t value) {
    // Zeroed before the checks, so that after a write or a discarded request the next capture
    // cannot return an older read's value.
    read_result_ = 0;
    const bool powered = (ctrl_stat_ & ctrl_bits::cdbgpwrupack) != 0;
    if (!powered) {
        ctrl_stat_ |= ctrl_bits::stickyerr;
        return;
    }
    if ((ctrl_stat_ & ctrl_bits::sticky) != 0) {
        return;  // discarded until the debugger clears the flag
    }
    if ((select_ >> apsel_shift) != 0) {
        return;  // no AP there: it reads as zero
    }
    const auto address = static_cast<std::uint8_t>((select_ & apbanksel) | a);
    const ap_response response = read ? ap_.read(address) : ap_.write(address, value);
    if (response.what == ap_response::outcome::pending) {
        held_ = true;
        held_read_ = read;
        return;
    }
    take(response, read);
}

// Serves accesses answered at once and those finished by a retry. A failed write sets STICKYERR
// but leaves READOK as it was.
void debug_port::take(const ap_response& response, bool read) {
    if (response.what == ap_response::outcome::error) {
        ctrl_stat_ |= ctrl_bits::stickyerr;
        if (read) {
            ctrl_stat_ &= ~ctrl_bits::readok;
        }
        read_result_ = 0;
        return;
    }
    if (read) {
        ctrl_stat_ |= ctrl_bits::readok;
        read_result_ = response.value;
    }
}

}  // namespace emu::jtag
