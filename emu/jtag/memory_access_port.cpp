/*
 * Carries out the debugger's memory accesses on the bus, with the address taken from TAR and the
 * size and increment from CSW. DRW and the banked data registers build a transfer that goes
 * through start() and, unless the bus stalls, finish(). A stalled transfer is kept whole and
 * started again by retry(), so TAR moves once at most for each transfer.
 */
#include "jtag/memory_access_port.hpp"

namespace emu::jtag {

namespace {

namespace csw_bits {
constexpr std::uint32_t size = 0x7;
constexpr std::uint32_t addr_inc = 0x30;
constexpr std::uint32_t addr_inc_single = 0x10;
constexpr std::uint32_t device_en = 1U << 6;
constexpr std::uint32_t tr_in_prog = 1U << 7;
// Prot (HPROT and the master type): kept as written.
constexpr std::uint32_t prot = 0x7F00'0000;
}  // namespace csw_bits

// The Cortex-M4's AHB-AP increments TAR[11:0]: within 4 KB, more than ADIv5's least (1 KB).
constexpr std::uint32_t increment_window = 0xFFF;

}  // namespace

void memory_access_port::reset() {
    csw_ = csw_reset;
    tar_ = 0;
    held_.reset();
}

unsigned memory_access_port::size() const {
    return 1U << (csw_ & csw_bits::size);
}

// The enable and in-progress bits are worked out on each read, the latter from whether a transfer
// is held; a write to CSW cannot change them.
std::uint32_t memory_access_port::csw_value() const {
    return (csw_ & ~csw_bits::tr_in_prog) | csw_bits::device_en |
           (held_ ? csw_bits::tr_in_prog : 0);
}

ap_response memory_access_port::read(std::uint8_t address) {
    switch (address) {
        case csw:
            return {ap_response::outcome::ok, csw_value()};
        case tar:
            return {ap_response::outcome::ok, tar_};
        case drw:
            return start({false, tar_, size(), 0, (csw_ & csw_bits::addr_inc) != 0});
        case cfg:
            return {ap_response::outcome::ok, 0};  // little-endian, no large physical address
        case base:
            return {ap_response::outcome::ok, base_register};
        case idr_address:
            return {ap_response::outcome::ok, idr};
        default:
            break;
    }
    if (address >= bd0 && address <= bd3) {
        // The banked registers reach the four words of TAR's 16-byte block without moving TAR:
        // with TAR at 0x2000'0008, offset 0x4 accesses 0x2000'0004.
        return start({false, (tar_ & ~0xFU) | (address & 0xCU), size(), 0, false});
    }
    return {ap_response::outcome::ok, 0};  // reserved: RAZ
}

ap_response memory_access_port::write(std::uint8_t address, std::uint32_t value) {
    switch (address) {
        case csw: {
            std::uint32_t next = csw_ & ~(csw_bits::prot | csw_bits::addr_inc);
            next |= value & csw_bits::prot;
            // Sizes up to a word; a reserved size leaves the one before.
            if ((value & csw_bits::size) <= 2) {
                next = (next & ~csw_bits::size) | (value & csw_bits::size);
            }
            // Packed transfers are not implemented: 10 and 11 read back as 00 (off).
            if ((value & csw_bits::addr_inc) == csw_bits::addr_inc_single) {
                next |= csw_bits::addr_inc_single;
            }
            csw_ = next;
            return {};
        }
        case tar:
            tar_ = value;
            return {};
        case drw:
            return start({true, tar_, size(), value, (csw_ & csw_bits::addr_inc) != 0});
        default:
            break;
    }
    if (address >= bd0 && address <= bd3) {
        return start({true, (tar_ & ~0xFU) | (address & 0xCU), size(), value, false});
    }
    return {};  // read-only or reserved: the write is ignored
}

// Data sits in the byte lanes its address selects. For a halfword at 0x2000'0002 the shift is 16:
// lanes 0xABCD'0000 write 0xABCD, and a read of 0x1234 returns 0x1234'0000. An unaligned address
// is rounded down to the size. The word mask is a case of its own because shifting a 32-bit value
// by 32 is undefined.
ap_response memory_access_port::start(const transfer& t) {
    held_.reset();
    const std::uint32_t aligned = t.address & ~(t.size - 1);
    const unsigned shift = 8 * (aligned & 3U);
    const std::uint32_t mask = t.size == 4 ? ~0U : ((1U << (8 * t.size)) - 1);
    std::uint32_t value = 0;
    const debug_bus::outcome outcome = t.write
                                           ? bus_.write(aligned, t.size, (t.lanes >> shift) & mask)
                                           : bus_.read(aligned, t.size, value);
    if (outcome == debug_bus::outcome::stalled) {
        held_ = t;
        return {ap_response::outcome::pending, 0};
    }
    return finish(t, outcome, (value & mask) << shift);
}

ap_response memory_access_port::retry() {
    if (!held_) {
        return {};
    }
    // Copied first, since start() takes a reference and empties held_ before it uses the transfer.
    const transfer t = *held_;
    return start(t);
}

ap_response memory_access_port::finish(const transfer& t, debug_bus::outcome outcome,
                                       std::uint32_t value) {
    if (outcome == debug_bus::outcome::error) {
        return {ap_response::outcome::error, 0};
    }
    // Reached only on success, so after an error TAR still holds the failing address. The
    // increment wraps inside the window: a word at 0x2000'0FFC leaves TAR at 0x2000'0000.
    if (t.increments) {
        tar_ = (tar_ & ~increment_window) | ((tar_ + t.size) & increment_window);
    }
    return {ap_response::outcome::ok, value};
}

}  // namespace emu::jtag
