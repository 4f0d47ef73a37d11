#pragma once
// The STM32F429I-Discovery around the image: the chip's models on the bus and what the board
// wires to them. PA0 is the user button, PA5 the pressure sensor (ADC1 channel 5), PD12..PD15
// the cuff's drive lines, PG13 and PG14 the green and red LEDs, SPI5 with PC2 (CSX) and PD13
// (D/CX) the ILI9341's serial interface, the LTDC its RGB interface, NRST its reset.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "board/elf_image.hpp"
#include "board/ili9341.hpp"
#include "board/level_history.hpp"
#include "chip/adc.hpp"
#include "chip/clock_limits.hpp"
#include "chip/complaints.hpp"
#include "chip/dma2d.hpp"
#include "chip/exti.hpp"
#include "chip/flash_interface.hpp"
#include "chip/gpio_port.hpp"
#include "chip/iwdg.hpp"
#include "chip/ltdc.hpp"
#include "chip/pwr.hpp"
#include "chip/rcc.hpp"
#include "chip/spi.hpp"
#include "chip/syscfg.hpp"
#include "core/dbgmcu.hpp"
#include "core/dwt.hpp"
#include "core/itm.hpp"
#include "core/machine.hpp"
#include "core/rom_table.hpp"
#include "core/tpiu.hpp"
#include "scenario/event.hpp"
#include "scenario/picture.hpp"

namespace emu {

// The cuff's four lines as the hardware sees them, PD12..PD15.
struct drive_line_levels {
    bool solenoid_valve, motor, enable_a, enable_b;
};

struct stack_region {
    std::uint32_t bottom;
    std::uint32_t top;
};

// A reset's name in the trace (`reset <name>`): power-on, software, watchdog, pin.
const char* reset_name(reset_cause cause);

class discovery_board {
  public:
    // Loads the image into flash (and any RAM segments) and wires the board, as if the image
    // had been flashed before; power_up starts it.
    explicit discovery_board(const elf_image& image);
    // A board fresh from the factory: flash erased, so the core locks up at the empty vector
    // table until a debugger programs it. No software events: no image names its functions.
    discovery_board();
    discovery_board(const discovery_board&) = delete;
    discovery_board& operator=(const discovery_board&) = delete;

    machine& core() { return core_; }
    // Paints the stacks and starts the chip from reset.
    void power_up();
    // Powers up, then resets at once for cause with the power-on flags gone, as on a board whose
    // image ran and cleared them before a debugger's reset (pin) started the run being traced.
    void power_up_then_reset(reset_cause cause);
    void run_until(instant end) { core_.run_until(end); }

    // Every event of the run, in time order.
    void set_event_sink(std::function<void(const scenario::event&)> sink) {
        sink_ = std::move(sink);
    }
    // What PA5's sensor reads at t, as a 12-bit count (asked once for each conversion).
    void set_sensor(std::function<std::uint16_t(instant)> count) { sensor_ = std::move(count); }
    // PA0 driven high from `from` and low again at `until` by the button.
    void schedule_press(instant from, instant until);
    // PA0 driven to level from `at` on (a live run's button, held as long as a person holds it).
    void schedule_button(instant at, bool level);
    drive_line_levels drive_lines() const;
    // The kernel tick that last ended a delay of the image, on the whole microsecond since
    // power-up (0 before the first): the cuff model's clock. Both programs share these ticks
    // exactly, where the image's other work lies a few cycles apart in them.
    instant last_wake_up() const { return last_wake_up_ / microseconds(1) * microseconds(1); }

    // What the panel shows: the controller's picture of the last reload, if the panel shows its
    // RGB input; black otherwise. It is scanned out when first read after the reload (the
    // checks of each reload are made at the reload): the frame buffers as they are then, the
    // controller's registers as they were at the reload.
    const scenario::picture& screen() const;
    // Changes whenever screen() may give another picture than before (each scan that is not
    // known to give the same): the same number, the same picture.
    std::uint64_t screen_version() const { return screen_version_; }
    // The picture the controller sends now (for the end of a run).
    void refresh_screen();
    const ili9341& panel() const { return panel_; }
    const complaints& notes() const { return complaints_; }
    // The stacks as the linker script places them, and the deepest each has been written.
    std::array<stack_region, 2> stacks() const { return {main_stack_, interrupt_stack_}; }
    std::uint32_t stack_peak(const stack_region& stack) const;
    // The processor cycles (in thread mode) that each put took from its call to its return.
    const std::vector<std::uint64_t>& put_cycles() const { return put_cycles_; }

    // The ST-LINK's SWO input, PB3 through the board's solder bridge, in NRZ at baud: each byte
    // it reads. It reads a byte that left the pin as TRACESWO (DBGMCU's asynchronous trace, PB3 in
    // alternate function 0) in NRZ framing at a baud within 3 % of its own, as a UART does; any
    // other is lost to it.
    void set_swo_probe(std::uint64_t baud, std::function<void(std::uint8_t)> capture);
    struct swo_figures {
        std::uint64_t captured = 0;
        std::uint64_t lost = 0;  // bytes on the pin that the probe could not read
    };
    const swo_figures& swo() const { return swo_; }
    // The end of a run: what the pin is sending goes to the probe whole (tpiu::finish).
    void finish_swo() { tpiu_->finish(); }

    // The parts, for fault injection and tests.
    rcc& clocks() { return *rcc_; }
    pwr& power() { return *pwr_; }
    adc_unit& adc1() { return *adcs_[0]; }
    spi& spi5() { return *spi5_; }
    ltdc& display_controller() { return *ltdc_; }
    dma2d& chrom_art() { return *dma2d_; }
    iwdg& watchdog() { return *iwdg_; }
    itm& instrumentation_trace() { return *itm_; }
    tpiu& trace_port() { return *tpiu_; }
    dbgmcu& debug_mcu() { return *dbgmcu_; }
    gpio_port& port(int index) { return *ports_[static_cast<std::size_t>(index)]; }
    syscfg& syscfg_block() { return *syscfg_; }
    exti& exti_block() { return *exti_; }
    adc_common& adc_common_block() { return *adc_common_; }
    std::uint32_t flash_acr() { return flash_->read(0, 4); }
    flash_interface& flash() { return *flash_; }
    // The trace's mark of a fault put in now.
    void report_fault(const std::string& kind);
    // Every peripheral leaves the bus until the core takes its next fault.
    void withdraw_peripherals_until_fault();

    static constexpr std::uint32_t paint = 0xC0FF'EE5A;

  private:
    void add_models();
    void add_trace_units();
    void wire();
    void swo_pin_byte(const tpiu::pin_byte& b);
    void wire_panel();
    void watch_firmware(const elf_image& image);
    // A reload: the panel's and the controller's checks now, the picture when it is read.
    void screen_reloaded();
    void scan_screen() const;
    void emit(scenario::event e);
    kernel::clock_reading ticks() const { return core_.now() / units_per_kernel_tick; }

    machine core_;
    complaints complaints_{[this] { return core_.now(); }};
    ili9341 panel_{complaints_};
    // The chip selects and D/CX on SPI5, as far back as the frame on the wire.
    level_history gyro_select_{true};
    level_history panel_select_{true};
    level_history data_command_;
    std::unique_ptr<rcc> rcc_;
    std::unique_ptr<pwr> pwr_;
    std::unique_ptr<clock_limits> clock_limits_;
    std::unique_ptr<flash_interface> flash_;
    std::array<std::unique_ptr<gpio_port>, gpio_port::count> ports_;
    std::unique_ptr<syscfg> syscfg_;
    std::unique_ptr<exti> exti_;
    std::unique_ptr<adc_common> adc_common_;
    std::array<std::unique_ptr<adc_unit>, 3> adcs_;
    std::unique_ptr<spi> spi5_;
    std::unique_ptr<ltdc> ltdc_;
    std::unique_ptr<dma2d> dma2d_;
    std::unique_ptr<iwdg> iwdg_;
    std::unique_ptr<dwt> dwt_;
    std::unique_ptr<itm> itm_;
    std::unique_ptr<tpiu> tpiu_;
    std::unique_ptr<dbgmcu> dbgmcu_;
    rom_table rom_table_;
    etm_identification etm_;
    std::uint64_t probe_baud_ = 0;
    std::function<void(std::uint8_t)> capture_;
    swo_figures swo_;

    std::function<void(const scenario::event&)> sink_;
    std::function<std::uint16_t(instant)> sensor_;
    // The picture of the last reload, once scanned out (screen_stale_ until then).
    mutable scenario::picture screen_;
    mutable bool screen_stale_ = false;
    mutable std::uint64_t screen_version_ = 0;
    // What the controller read for screen_: a scan that would read the same is not made again
    // (a put that leaves the text as it was swaps to a buffer holding the same bytes).
    mutable ltdc::scan_inputs scanned_;
    bool screen_shown_ = false;  // the panel showed the controller's picture at the reload
    stack_region main_stack_{};
    stack_region interrupt_stack_{};
    // What put's entry saw, for the event at its return.
    struct pending_put {
        std::int32_t x, y;
        std::string text;
        std::uint64_t cycles_at_entry;
    };
    std::vector<std::uint64_t> put_cycles_;
    // A kernel delay called and not yet returned; the return addresses watched for it.
    bool delay_open_ = false;
    std::optional<instant> delay_ending_tick_;
    instant last_wake_up_ = 0;
    std::set<std::uint32_t> resume_watches_;
};

}  // namespace emu
