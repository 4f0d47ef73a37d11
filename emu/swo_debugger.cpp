#include "swo_debugger.hpp"

#include "scenario/number_text.hpp"

namespace emulator {

namespace {

// The registers openocd writes (its cortex_m, armv7m_trace and arm_tpiu_swo code, its
// stm32f4x.cfg), as offsets within their blocks.
constexpr std::uint32_t demcr = 0xDFC;
constexpr std::uint32_t dbgmcu_cr = 0x04;
constexpr std::uint32_t dbgmcu_apb1_fz = 0x08;
constexpr std::uint32_t dbg_sleep_stop_standby = 0x7;
constexpr std::uint32_t dbg_iwdg_wwdg_stop = 0x1800;
constexpr std::uint32_t trace_ioen = 0x20;
constexpr std::uint32_t trace_mode = 0xC0;
constexpr std::uint32_t tpiu_cspsr = 0x004;
constexpr std::uint32_t tpiu_acpr = 0x010;
constexpr std::uint32_t tpiu_sppr = 0x0F0;
constexpr std::uint32_t tpiu_ffcr = 0x304;
constexpr std::uint32_t ffcr_enfcont = 1U << 1;
constexpr std::uint32_t itm_lar = 0xFB0;
constexpr std::uint32_t itm_tcr = 0xE80;
constexpr std::uint32_t itm_ter = 0xE00;
// ITMENA, TXENA, TraceBusID 1; no timestamps, no synchronization packets.
constexpr std::uint32_t tcr_enabled = emu::itm::tcr_itmena | 1U << 3 | 1U << 16;
constexpr std::uint64_t largest_prescaler = 0x2000;  // ACPR's 13 bits, plus one

std::uint32_t read(emu::peripheral& p, std::uint32_t offset) {
    return p.read(offset, 4);
}
void write(emu::peripheral& p, std::uint32_t offset, std::uint32_t value) {
    p.write(offset, value, 4);
}

std::uint64_t prescaler_for(std::uint64_t baud) {
    return (swo_trace_clock_hz + baud / 2) / baud;
}

}  // namespace

std::optional<std::uint64_t> swo_baud_for(std::uint64_t baud) {
    if (baud == 0 || baud > default_swo_hz) {
        return std::nullopt;
    }
    // baud at most 2 MHz: the prescaler is 90 at the least.
    const std::uint64_t prescaler = prescaler_for(baud);
    if (prescaler > largest_prescaler) {
        return std::nullopt;
    }
    return swo_trace_clock_hz / prescaler;
}

std::string check_swo_baud(const std::string& text) {
    const auto baud = scenario::parse_whole_number(text);
    return baud && swo_baud_for(*baud)
               ? std::string{}
               : "'" + text + "' is not an SWO frequency the ST-LINK takes: " +
                     std::to_string(swo_trace_clock_hz / largest_prescaler + 1) + ".." +
                     std::to_string(default_swo_hz) + " Hz";
}

void set_up_swo_as_openocd(emu::discovery_board& board, std::uint64_t baud) {
    emu::system_control_space& scs = board.core().scs();
    emu::dbgmcu& mcu = board.debug_mcu();
    emu::tpiu& port = board.trace_port();
    emu::itm& itm = board.instrumentation_trace();
    // init: the target examined (DEMCR.TRCENA), then stm32f4x.cfg's examine-end.
    write(scs, demcr, read(scs, demcr) | emu::system_control_space::demcr_trcena);
    write(mcu, dbgmcu_cr, read(mcu, dbgmcu_cr) | dbg_sleep_stop_standby);
    write(mcu, dbgmcu_apb1_fz, read(mcu, dbgmcu_apb1_fz) | dbg_iwdg_wwdg_stop);
    // tpiu enable: the pre-enable event (asynchronous trace on PB3), then the port: one bit,
    // the ST-LINK's prescaler, NRZ, the formatter bypassed.
    write(mcu, dbgmcu_cr, (read(mcu, dbgmcu_cr) & ~trace_mode) | trace_ioen);
    const std::uint64_t prescaler = prescaler_for(baud);
    write(port, tpiu_cspsr, 1);
    write(port, tpiu_acpr, static_cast<std::uint32_t>(prescaler - 1));
    write(port, tpiu_sppr, emu::tpiu::sppr_nrz);
    write(port, tpiu_ffcr, read(port, tpiu_ffcr) & ~ffcr_enfcont);
    // itm port 0 on: unlock, disable, wait until idle (it is, at power-up), enable, the port.
    write(itm, itm_lar, emu::itm::unlock_key);
    write(itm, itm_tcr, read(itm, itm_tcr) & ~emu::itm::tcr_itmena);
    write(itm, itm_tcr, tcr_enabled);
    write(itm, itm_ter, 1);
}

}  // namespace emulator
