#pragma once
// The system control space at 0xE000_E000 (ARMv7-M B3.2, B3.3, B3.4, B3.5; the Cortex-M4's FPU
// registers): the NVIC, SysTick, the system control block, the MPU's registers and STIR.
#include <array>
#include <cstdint>
#include <functional>

#include "bus/peripheral.hpp"
#include "core/exception_state.hpp"
#include "core/systick.hpp"

namespace emu {

// The MPU's regions as the image programmed them (PMSAv7).
struct mpu_state {
    static constexpr std::size_t region_count = 8;
    std::uint32_t ctrl = 0;
    std::uint32_t rnr = 0;
    std::array<std::uint32_t, region_count> rbar{};
    std::array<std::uint32_t, region_count> rasr{};
};

// Fault status and the other SCB registers the machine reads or sets.
struct scb_state {
    std::uint32_t vtor = 0;
    std::uint32_t scr = 0;
    std::uint32_t ccr = 0x200;  // STKALIGN set at reset on the Cortex-M4 r0p1
    std::uint32_t cfsr = 0;
    std::uint32_t hfsr = 0;
    std::uint32_t mmfar = 0;
    std::uint32_t bfar = 0;
    std::uint32_t cpacr = 0;
    std::uint32_t fpccr = 0xC000'0000;  // ASPEN and LSPEN
    std::uint32_t fpcar = 0;
    std::uint32_t fpdscr = 0;
};

namespace ccr_bits {
inline constexpr std::uint32_t unalign_trp = 1U << 3;
inline constexpr std::uint32_t div_0_trp = 1U << 4;
inline constexpr std::uint32_t stkalign = 1U << 9;
}  // namespace ccr_bits

namespace fault_status {
// CFSR: MemManage (7:0), BusFault (15:8), UsageFault (31:16).
inline constexpr std::uint32_t iaccviol = 1U << 0;
inline constexpr std::uint32_t daccviol = 1U << 1;
inline constexpr std::uint32_t munstkerr = 1U << 3;
inline constexpr std::uint32_t mstkerr = 1U << 4;
inline constexpr std::uint32_t mmarvalid = 1U << 7;
inline constexpr std::uint32_t ibuserr = 1U << 8;
inline constexpr std::uint32_t preciserr = 1U << 9;
inline constexpr std::uint32_t impreciserr = 1U << 10;
inline constexpr std::uint32_t unstkerr = 1U << 11;
inline constexpr std::uint32_t stkerr = 1U << 12;
inline constexpr std::uint32_t bfarvalid = 1U << 15;
inline constexpr std::uint32_t undefinstr = 1U << 16;
inline constexpr std::uint32_t invstate = 1U << 17;
inline constexpr std::uint32_t invpc = 1U << 18;
inline constexpr std::uint32_t nocp = 1U << 19;
inline constexpr std::uint32_t unaligned = 1U << 24;
inline constexpr std::uint32_t divbyzero = 1U << 25;
// HFSR
inline constexpr std::uint32_t vecttbl = 1U << 1;
inline constexpr std::uint32_t forced = 1U << 30;
inline constexpr std::uint32_t debugevt = 1U << 31;
}  // namespace fault_status

class system_control_space : public peripheral {
  public:
    static constexpr std::uint32_t base = 0xE000'E000;
    static constexpr std::uint32_t block_size = 0x1000;
    static constexpr std::uint32_t cpuid = 0x410F'C241;  // Cortex-M4 r0p1

    // current_exception(): IPSR now; request_reset(): AIRCR.SYSRESETREQ was written;
    // traps_changed(): CCR or CPACR was, which decide what the core traps.
    system_control_space(exception_state& exceptions, systick& tick,
                         std::function<int()> current_exception,
                         std::function<void()> request_reset, std::function<void()> mpu_changed,
                         std::function<void()> traps_changed);

    // A local reset (any reset of the chip); a power-on reset also clears DEMCR, which only that
    // resets (ARMv7-M C1.6.5), so that a debugger's settings outlive the image's resets.
    void reset();
    void power_on_reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;

    scb_state scb;
    mpu_state mpu;
    // DEMCR: the vector catches, the debug monitor's bits and TRCENA, the trace blocks' enable.
    std::uint32_t demcr = 0;
    static constexpr std::uint32_t demcr_trcena = 1U << 24;
    // Runs after each write of DEMCR.
    std::function<void()> demcr_written;
    // The halting debug registers among these (DFSR, DHCSR, DCRSR, DCRDR: core_debug), and what
    // AIRCR.VECTRESET asks for.
    peripheral* debug_registers = nullptr;
    std::function<void()> vector_reset;

  private:
    std::uint32_t read_word(std::uint32_t offset);
    void write_word(std::uint32_t offset, std::uint32_t value);
    std::uint32_t priority_word(int first_exception) const;
    void write_priority_bytes(int first_exception, std::uint32_t offset, std::uint32_t value,
                              unsigned size);
    std::uint32_t icsr() const;
    std::uint32_t shcsr() const;
    void write_shcsr(std::uint32_t value);

    exception_state& exceptions_;
    systick& tick_;
    std::function<int()> current_exception_;
    std::function<void()> request_reset_;
    std::function<void()> mpu_changed_;
    std::function<void()> traps_changed_;
    std::uint32_t actlr_ = 0;
};

}  // namespace emu
