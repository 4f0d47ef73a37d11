#pragma once
// The Cortex-M4's AHB-AP (ADIv5 chapter 7, the MEM-AP; the Cortex-M4 TRM's debug access port):
// CSW, TAR, DRW, BD0..BD3, CFG, BASE and IDR, onto the system's bus as a debugger's master.
// Sizes byte, halfword and word, on their byte lanes; single auto-increment within 4 KB
// (TAR[11:0], more than the 1 KB that ADIv5 guarantees), no packed transfers (CSW's AddrInc takes
// 00 and 01 only); a word or halfword access goes to its address rounded down to its size. A bus
// error is the response's error, which the DP makes a sticky error; TAR then stays where the access
// was.
#include <cstdint>
#include <optional>

#include "jtag/access_port.hpp"

namespace emu::jtag {

// The bus a debugger reaches: size 1, 2 or 4, address aligned to it; the value in the low bits.
class debug_bus {
  public:
    enum class outcome { done, error, stalled };
    virtual ~debug_bus() = default;
    virtual outcome read(std::uint32_t address, unsigned size, std::uint32_t& value) = 0;
    virtual outcome write(std::uint32_t address, unsigned size, std::uint32_t value) = 0;
};

class memory_access_port final : public access_port {
  public:
    // AHB-AP, JEP106 ARM, revision 2 (the Cortex-M4 r0p1's).
    static constexpr std::uint32_t idr = 0x2477'0011;
    static constexpr std::uint32_t rom_table = 0xE00F'F000;
    // The ROM table's address with its format (bit 1, ADIv5) and present (bit 0) bits.
    static constexpr std::uint32_t base_register = rom_table | 0b11;
    static constexpr std::uint32_t csw_reset = 0x0300'0040;  // HPROT data, privileged; DeviceEn

    static constexpr std::uint8_t csw = 0x00;
    static constexpr std::uint8_t tar = 0x04;
    static constexpr std::uint8_t drw = 0x0C;
    static constexpr std::uint8_t bd0 = 0x10;
    static constexpr std::uint8_t bd3 = 0x1C;
    static constexpr std::uint8_t cfg = 0xF4;
    static constexpr std::uint8_t base = 0xF8;
    static constexpr std::uint8_t idr_address = 0xFC;

    explicit memory_access_port(debug_bus& bus) : bus_{bus} {}

    // The debug domain's reset (power-on): CSW and TAR as at reset.
    void reset();
    ap_response read(std::uint8_t address) override;
    ap_response write(std::uint8_t address, std::uint32_t value) override;
    ap_response retry() override;
    void abort() override { held_.reset(); }

    std::uint32_t transfer_address() const { return tar_; }

  private:
    struct transfer {
        bool write;
        std::uint32_t address;
        unsigned size;
        std::uint32_t lanes;  // a write's value on its byte lanes
        bool increments;      // through DRW with auto-increment on
    };
    unsigned size() const;
    std::uint32_t csw_value() const;
    ap_response start(const transfer& t);
    ap_response finish(const transfer& t, debug_bus::outcome outcome, std::uint32_t value);

    debug_bus& bus_;
    std::uint32_t csw_ = csw_reset;
    std::uint32_t tar_ = 0;
    std::optional<transfer> held_;
};

}  // namespace emu::jtag
