/*
 * Builds the emulated board out of chip models, connects them through callbacks, and turns what
 * the firmware and the pins do into timed scenario events. Construction has a fixed order: RAM
 * first, because image segments may be copied there, then the models, the trace units and the
 * wiring, which calls into ports, converters and the display controller at once. From then on
 * control arrives by callback, from register writes, scheduled events, resets and watched
 * addresses in the image, and what is reported leaves through emit to a single sink. The picture
 * takes another path: a reload only judges whether it is visible and marks it stale, and the scan
 * follows when someone reads it or just before the controller's settings change.
 */
#include "board/discovery_board.hpp"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "board/common/tick_arithmetic.hpp"
#include "chip/register_bits.hpp"

namespace emu {

const char* reset_name(reset_cause cause) {
    switch (cause) {
        case reset_cause::power_up:
            return "power-on";
        case reset_cause::software:
            return "software";
        case reset_cause::watchdog:
            return "watchdog";
        case reset_cause::pin:
            break;
    }
    // The pin case breaks out of the switch to reach this return, which also gives a value outside
    // the enumeration a name.
    return "pin";
}

namespace {

constexpr std::uint32_t sram_base = 0x2000'0000;
// 192 << 10 is 196,608 bytes, so the region ends just below 0x2003'0000.
constexpr std::uint32_t sram_size = 192U << 10;
constexpr std::uint32_t ccm_base = 0x1000'0000;
constexpr std::uint32_t ccm_size = 64U << 10;

// Ports are indexed from A = 0, so port G is 6. The same index picks the model in ports_ and is
// cast to stm32::device::gpio_port for events, so that enumeration must number the ports alike.
constexpr int port_a = 0;
constexpr int port_b = 1;
constexpr unsigned swo_pin = 3;  // PB3, TRACESWO in alternate function 0
constexpr int port_c = 2;
constexpr int port_d = 3;
constexpr int port_g = 6;
constexpr int port_f = 5;
constexpr unsigned button_pin = 0;                      // PA0
constexpr unsigned sensor_channel = 5;                  // PA5 on ADC1
constexpr unsigned panel_select_pin = 2;                // PC2, CSX
constexpr unsigned gyro_select_pin = 1;                 // PC1
constexpr unsigned data_command_pin = 13;               // PD13, D/CX
constexpr std::array<unsigned, 2> spi5_out_pins{7, 9};  // PF7 SCK, PF9 MOSI, on AF5
constexpr std::uint32_t spi5_function = 5;
// drive_lines reads this pin and the next three in the member order of drive_line_levels; wire
// names the same four pins as the mask 0xF000.
constexpr unsigned first_drive_line = 12;            // PD12..PD15
constexpr std::array<unsigned, 2> led_pins{13, 14};  // PG13 green, PG14 red

// The clock enable of each block (RM0090 7.3.10 .. 7.3.14).
constexpr unsigned dma2den = 23;
constexpr unsigned pwren = 28;
// The enables of the three converters are consecutive, bits 8, 9 and 10, and add_models adds the
// converter's index to this one.
constexpr unsigned adc1en = 8;
constexpr unsigned syscfgen = 14;
constexpr unsigned spi5en = 20;
constexpr unsigned ltdcen = 26;
// A reset line, not a clock enable: it matches adc1en in number only and serves all three
// converters.
constexpr unsigned adcrst = 8;
// Longer texts than any line the console could show are cut.
constexpr std::uint32_t max_put_text = 256;

}  // namespace

// With no image the two stack regions stay empty, so power_up paints nothing and stack_peak
// returns 0.
discovery_board::discovery_board() {
    memory_map& bus = core_.bus();
    bus.add_ram(sram_base, sram_size, true);
    bus.add_ram(ccm_base, ccm_size, false);  // CCM: the core's only
    add_models();
    add_trace_units();
    wire();
}

// Each segment is copied to its load address, whether in flash or in RAM. A segment that fits
// neither, or an image without the functions watch_firmware needs, ends construction with a
// runtime_error.
discovery_board::discovery_board(const elf_image& image) {
    memory_map& bus = core_.bus();
    bus.add_ram(sram_base, sram_size, true);
    bus.add_ram(ccm_base, ccm_size, false);  // CCM: the core's only
    for (const image_segment& segment : image.segments()) {
        const auto length = static_cast<std::uint32_t>(segment.bytes.size());
        std::uint8_t* target = nullptr;
        // The end is summed in 64 bits so that it cannot wrap: 0xFFFF'FFF0 plus 0x20 would be 0x10
        // in 32 bits and pass the upper bound. A segment ending exactly at the end of flash still
        // fits.
        if (segment.load_address >= memory_map::flash_base &&
            std::uint64_t{segment.load_address} + length <=
                memory_map::flash_base + std::uint64_t{memory_map::flash_size}) {
            target = bus.flash().data() + (segment.load_address - memory_map::flash_base);
        } else {
            // A segment that starts in flash but runs past its end comes here too, and is refused
            // below unless RAM can hold it whole.
            target = bus.ram(segment.load_address, length);
        }
        if (target == nullptr) {
            throw std::runtime_error("the image loads outside flash and RAM");
        }
        std::copy(segment.bytes.begin(), segment.bytes.end(), target);
    }
    // The size is carried as the value of a symbol, not stored at its address. A top of
    // 0x2000'2000 and a size of 0x400 give a bottom of 0x2000'1C00. If either symbol is absent the
    // region is empty, and the board still runs without a figure for that stack.
    const auto stack = [&image](const char* top, const char* size) {
        const image_symbol* t = image.find(top);
        const image_symbol* s = image.find(size);
        return t != nullptr && s != nullptr ? stack_region{t->value - s->value, t->value}
                                            : stack_region{};
    };
    main_stack_ = stack("sevrin_main_stack_top", "sevrin_main_stack_size");
    interrupt_stack_ = stack("sevrin_interrupt_stack_top", "sevrin_interrupt_stack_size");
    add_models();
    add_trace_units();
    wire();
    watch_firmware(image);
}

void discovery_board::add_trace_units() {
    memory_map& bus = core_.bus();
    system_control_space& scs = core_.scs();
    const auto trace_enabled = [&scs] {
        return (scs.demcr & system_control_space::demcr_trcena) != 0;
    };
    // A debugger's access is not the image's doing.
    const auto complain = [this](const std::string& what) {
        if (!core_.bus().debugger_accessing()) {
            complaints_.add(what);
        }
    };
    dwt_ = std::make_unique<dwt>(
        trace_enabled, [this] { return core_.core_cycles(); }, complain);
    // The comparators' watchpoints are the core's, a debug event when they match.
    dwt_->on_watch_change([this](int comparator, const dwt::watch& w) {
        const machine::watch_kind kind = w.kind == dwt::watch_kind::read ? machine::watch_kind::read
                                         : w.kind == dwt::watch_kind::write
                                             ? machine::watch_kind::write
                                             : machine::watch_kind::access;
        core_.set_comparator_watchpoint(comparator, w.address, w.length, kind);
    });
    core_.on_comparator_match([this](int comparator) { dwt_->matched(comparator); });
    // The TPIU pulls bytes out of the ITM, and the ITM tells the TPIU when bytes wait. Both
    // lambdas capture this and look the member up when called, which lets the TPIU be made while
    // itm_ is still null; neither may run before both units exist.
    tpiu_ = std::make_unique<tpiu>(
        core_.events(), [this] { return core_.now(); }, [this] { return core_.core_cycle(); },
        [this] { return itm_->take_byte(); }, [this](const tpiu::pin_byte& b) { swo_pin_byte(b); });
    itm_ = std::make_unique<itm>(
        trace_enabled, [this] { tpiu_->bytes_waiting(); }, complain);
    dbgmcu_ = std::make_unique<dbgmcu>();
    // trace_enabled is evaluated only when a unit asks, so the DWT is also told of the write
    // itself.
    scs.demcr_written = [this] { dwt_->trace_enable_changed(); };
    // The freeze needs both a halted core and the DBGMCU's setting, which is read at each report;
    // a report of running time always lifts it.
    core_.on_halted_time(
        [this](bool halted) { iwdg_->set_frozen(halted && dbgmcu_->freezes_watchdog()); });
    // In the private peripheral bus, beside the system control space: never withdrawn, no clock.
    bus.add_block("ITM", itm::base, itm::block_size, *itm_, {}, true);
    bus.add_block("DWT", dwt::base, dwt::block_size, *dwt_, {}, true);
    bus.add_block("TPIU", tpiu::base, tpiu::block_size, *tpiu_, {}, true);
    bus.add_block("DBGMCU", dbgmcu::base, dbgmcu::block_size, *dbgmcu_, {}, true);
    bus.add_block("ETM", etm_identification::base, etm_identification::block_size, etm_, {}, true);
    bus.add_block("ROM table", rom_table::base, rom_table::block_size, rom_table_, {}, true);
    // The debug domain keeps its state through every reset but the power-on one.
    core_.on_reset([this](reset_cause cause) {
        if (cause == reset_cause::power_up) {
            dwt_->power_on_reset();
            itm_->power_on_reset();
            tpiu_->power_on_reset();
            dbgmcu_->power_on_reset();
        }
    });
}

// baud must be above zero whenever a capture is given, because swo_pin_byte divides by it. The
// initial zero is not reached: without a capture that method returns before the division.
void discovery_board::set_swo_probe(std::uint64_t baud, std::function<void(std::uint8_t)> capture) {
    probe_baud_ = baud;
    capture_ = std::move(capture);
}

// A byte that never appears on PB3 as trace output, or comes with no probe attached, is dropped
// without being counted. Only a byte that is on the pin and cannot be read adds to lost.
void discovery_board::swo_pin_byte(const tpiu::pin_byte& b) {
    const gpio_port& pb = *ports_[port_b];
    const bool on_pin = dbgmcu_->asynchronous_trace() && pb.mode(swo_pin) == pin_mode::alternate &&
                        pb.alternate_function(swo_pin) == 0;
    if (!on_pin || !capture_) {
        return;
    }
    // Within 3 % of the probe's bit: a UART samples each bit in its middle, and ten bits 3 % off
    // still fall inside their cells.
    const std::uint64_t probe_bit = units_per_second / probe_baud_;
    // The smaller is taken from the larger because the values are unsigned and would wrap. The
    // test then stays in integers: against a probe bit of 1000 units, a bit of 1030 gives 3000 >
    // 3000, which is false, so it is read; 1031 is lost.
    const std::uint64_t off = b.bit > probe_bit ? b.bit - probe_bit : probe_bit - b.bit;
    if (!b.nrz || off * 100 > probe_bit * 3) {
        ++swo_.lost;
        return;
    }
    ++swo_.captured;
    capture_(b.value);
}

// Models are made in the order they need each other: the RCC before those that take its clocks,
// PWR before the clock limits, SYSCFG before EXTI, the common ADC block before the converters.
// Others hold references to these objects, so none may be replaced while the board lives.
void discovery_board::add_models() {
    memory_map& bus = core_.bus();
    rcc_ = std::make_unique<rcc>(core_);
    rcc& clocks = *rcc_;
    // Makes the gate that add_block takes for one block. The returned lambda outlives this call,
    // so it holds the bus and bit by value, while clocks refers to the object rcc_ owns. It reads
    // the enable bit when asked and so follows the image's later writes.
    const auto enabled = [&clocks](rcc::bus b, unsigned bit_number) {
        return [&clocks, b, bit_number] { return clocks.clock_enabled(b, bit_number); };
    };
    // Added without a gate, since the image must reach these registers before it can enable any
    // other block's clock.
    bus.add_block("RCC", rcc::base, rcc::block_size, clocks);
    flash_ = std::make_unique<flash_interface>(
        core_, [&clocks] { return clocks.hclk_hz(); }, complaints_);
    bus.add_block("FLASH", flash_interface::base, flash_interface::block_size, *flash_);
    pwr_ = std::make_unique<pwr>(core_);
    clock_limits_ = std::make_unique<clock_limits>(clocks, *pwr_, complaints_);
    // The limits depend on the power settings as well as the clocks, so the check runs from both
    // sides: here for PWR, and in on_clock_change for the RCC.
    pwr_->on_change([this] { clock_limits_->check(); });
    bus.add_block("PWR", pwr::base, pwr::block_size, *pwr_, enabled(rcc::bus::apb1, pwren));
    iwdg_ = std::make_unique<iwdg>(core_, clocks);
    bus.add_block("IWDG", iwdg::base, iwdg::block_size, *iwdg_);
    // One number serves as index, letter and AHB1 bit: k = 6 is GPIOG, with its enable and its
    // reset both at bit 6.
    for (int k = 0; k < gpio_port::count; ++k) {
        ports_[static_cast<std::size_t>(k)] = std::make_unique<gpio_port>(k);
        // Appended, not "GPIO" + char: GCC 12 at -O2 flags that with a false -Wrestrict.
        std::string name{"GPIO"};
        name += static_cast<char>('A' + k);
        bus.add_block(name, gpio_port::base_of(k), gpio_port::block_size,
                      *ports_[static_cast<std::size_t>(k)],
                      enabled(rcc::bus::ahb1, static_cast<unsigned>(k)));
        clocks.on_peripheral_reset(rcc::bus::ahb1, static_cast<unsigned>(k),
                                   [this, k] { ports_[static_cast<std::size_t>(k)]->reset(); });
    }
    syscfg_ = std::make_unique<syscfg>();
    bus.add_block("SYSCFG", syscfg::base, syscfg::block_size, *syscfg_,
                  enabled(rcc::bus::apb2, syscfgen));
    clocks.on_peripheral_reset(rcc::bus::apb2, syscfgen, [this] { syscfg_->reset(); });
    exti_ = std::make_unique<exti>(core_.exceptions(), *syscfg_);
    bus.add_block("EXTI", exti::base, exti::block_size, *exti_);
    adc_common_ = std::make_unique<adc_common>(clocks);
    std::array<adc_unit*, 3> units{};
    for (int k = 0; k < 3; ++k) {
        auto& unit = adcs_[static_cast<std::size_t>(k)];
        unit = std::make_unique<adc_unit>(k + 1, core_, *adc_common_, complaints_);
        units[static_cast<std::size_t>(k)] = unit.get();
        std::string unit_name{"ADC"};
        unit_name += std::to_string(k + 1);
        // For k = 1 this is ADC2, one block above first_base, with its clock at APB2 bit 9.
        bus.add_block(unit_name,
                      adc_unit::first_base + adc_unit::block_size * static_cast<std::uint32_t>(k),
                      adc_unit::block_size, *unit,
                      enabled(rcc::bus::apb2, adc1en + static_cast<unsigned>(k)));
    }
    // The converters take the common block in their constructors, so the link back can only be
    // made once all three exist. The pointers are borrowed; adcs_ keeps ownership.
    adc_common_->attach(units);
    // The common registers have no enable of their own and answer while at least one converter's
    // clock is on.
    bus.add_block("ADC common", adc_common::base, adc_common::block_size, *adc_common_, [&clocks] {
        return clocks.clock_enabled(rcc::bus::apb2, adc1en) ||
               clocks.clock_enabled(rcc::bus::apb2, adc1en + 1) ||
               clocks.clock_enabled(rcc::bus::apb2, adc1en + 2);
    });
    // One reset line for the three converters and their common registers.
    clocks.on_peripheral_reset(rcc::bus::apb2, adcrst, [this] {
        for (auto& unit : adcs_) {
            unit->reset();
        }
        adc_common_->reset();
    });
    // The bus frequency is passed as a function, not a number, because the image may change the
    // clock tree after this point.
    spi5_ = std::make_unique<spi>(core_, spi::spi5_irq, [&clocks] { return clocks.apb2_hz(); });
    bus.add_block("SPI5", spi::spi5_base, spi::block_size, *spi5_, enabled(rcc::bus::apb2, spi5en));
    clocks.on_peripheral_reset(rcc::bus::apb2, spi5en, [this] { spi5_->reset(); });
    ltdc_ = std::make_unique<ltdc>(core_, clocks, bus, complaints_);
    bus.add_block("LTDC", ltdc::base, ltdc::block_size, *ltdc_, enabled(rcc::bus::apb2, ltdcen));
    clocks.on_peripheral_reset(rcc::bus::apb2, ltdcen, [this] { ltdc_->reset(); });
    dma2d_ = std::make_unique<dma2d>(core_, clocks, bus);
    bus.add_block("DMA2D", dma2d::base, dma2d::block_size, *dma2d_,
                  enabled(rcc::bus::ahb1, dma2den));
    clocks.on_peripheral_reset(rcc::bus::ahb1, dma2den, [this] { dma2d_->reset(); });
    clocks.on_peripheral_reset(rcc::bus::apb1, pwren, [this] { pwr_->reset(); });

    // One RCC change can open or close gates and also alter frequencies, so the bus, the display
    // controller, the flash interface and the limit check are all told.
    clocks.on_clock_change([this] {
        core_.bus().update_clocks();
        ltdc_->clock_changed();
        flash_->clock_changed();
        clock_limits_->check();
    });
    // Runs for every cause and returns the chip's blocks and the panel to their reset state. The
    // trace units are left to the handler in add_trace_units, which acts on power-up alone.
    core_.on_reset([this](reset_cause cause) {
        rcc_->reset(cause);
        pwr_->reset();
        flash_->reset();
        iwdg_->reset();
        for (auto& p : ports_) {
            p->reset();
        }
        syscfg_->reset();
        exti_->reset();
        for (auto& unit : adcs_) {
            unit->reset();
        }
        adc_common_->reset();
        spi5_->reset();
        ltdc_->reset();
        dma2d_->reset();
        panel_.reset(core_.now());
        // A delay cut short by a reset does not return, yet its watch may still be set. With the
        // flag down, code passing that address emits no resume until another delay has been
        // called.
        delay_open_ = false;
        // Comes after the RCC's own reset so that the bus sees the gates as the reset left them.
        core_.bus().update_clocks();
        // Power-on is where the trace begins rather than an event in it, so only the other causes
        // are reported.
        if (cause != reset_cause::power_up) {
            emit({.kind = scenario::event_kind::reset, .text = reset_name(cause)});
        }
    });
}

void discovery_board::wire() {
    for (int k = 0; k < gpio_port::count; ++k) {
        ports_[static_cast<std::size_t>(k)]->on_level_change(
            [this, k](unsigned pin, bool level) { exti_->pin_changed(k, pin, level); });
    }
    // The cuff's lines and the LEDs, reported by the port's writes.
    const auto report_writes = [this](int port, std::uint32_t pins) {
        ports_[static_cast<std::size_t>(port)]->on_output_write(
            [this, port, pins](std::uint32_t set, std::uint32_t cleared) {
                for (unsigned pin = 0; pin < 16; ++pin) {
                    // Pins outside the mask and pins the write did not touch are skipped. With
                    // pins 0xF000, a write that sets 0x1000 and clears 0x2000 gives line_set for
                    // PD12, then line_cleared for PD13.
                    if ((pins & bit(pin)) == 0 || ((set | cleared) & bit(pin)) == 0) {
                        continue;
                    }
                    // A pin present in both masks is reported as set.
                    emit({.kind = (set & bit(pin)) != 0 ? scenario::event_kind::line_set
                                                        : scenario::event_kind::line_cleared,
                          .point = {static_cast<stm32::device::gpio_port>(port),
                                    static_cast<std::uint8_t>(pin)}});
                }
            });
    };
    report_writes(port_d, 0xF000U);
    report_writes(port_g, bit(led_pins[0]) | bit(led_pins[1]));

    // Only ADC1 is given an input. Channels other than the sensor's read 0, as does the sensor's
    // own until set_sensor supplies a function.
    adcs_[0]->set_input([this](unsigned channel, instant t) -> std::uint16_t {
        return channel == sensor_channel && sensor_ ? sensor_(t) : std::uint16_t{0};
    });
    adcs_[0]->on_data_read([this](std::uint16_t value) {
        emit({.kind = scenario::event_kind::adc_read, .value = value});
    });

    wire_panel();

    ltdc_->on_reload([this](instant) { screen_reloaded(); });
    // The picture of the last reload is scanned before anything but the frame buffers changes.
    ltdc_->on_picture_change([this] {
        if (screen_stale_) {
            scan_screen();
        }
    });
    // What the emulation cannot follow fails the run as the image's doing.
    core_.on_model_error([this](const std::string& what) {
        complaints_.add("took the emulation where it cannot follow: " + what);
    });
}

// An SPI5 frame is judged over its whole span, not at one moment, so the levels of three pins are
// kept as short histories that on_frame can ask about.
void discovery_board::wire_panel() {
    const auto track = [this](int port, unsigned pin, level_history& history) {
        // The history restarts from the pin's present level. It is a member of the board, so the
        // reference held by the callback below stays valid after this function returns.
        history = level_history{ports_[static_cast<std::size_t>(port)]->level(pin)};
        ports_[static_cast<std::size_t>(port)]->on_level_change(
            [this, pin, &history](unsigned changed, bool level) {
                if (changed != pin) {
                    return;
                }
                history.record(core_.now(), level);
                // With a frame on the wire, changes since its start must be kept, because the
                // frame's callback asks about that time. With none, nothing before now can matter,
                // and dropping it keeps the history short.
                const spi_frame* frame = spi5_->frame_on_wire();
                history.forget_before(frame != nullptr ? frame->start : core_.now());
            });
    };
    track(port_c, gyro_select_pin, gyro_select_);
    track(port_c, panel_select_pin, panel_select_);
    track(port_d, data_command_pin, data_command_);
    spi5_->on_frame([this](const spi_frame& frame) {
        // The complaint does not stop the frame: it can still go on to the panel below.
        if (!gyro_select_.held(true, frame.start, frame.end())) {
            complaints_.add("the gyro's chip select (PC1) low during an SPI5 transfer");
        }
        // SCK and MOSI reach the panel through their pins' alternate function only.
        const gpio_port& f = *ports_[port_f];
        for (const unsigned pin : spi5_out_pins) {
            if (f.mode(pin) != pin_mode::alternate || f.alternate_function(pin) != spi5_function) {
                // One pin in the wrong mode or function is enough for the panel to receive nothing
                // of this frame.
                return;
            }
        }
        panel_.receive(frame, panel_select_, data_command_);
    });
}

void discovery_board::screen_reloaded() {
    // The panel shows its RGB input only once set up for it, with matching signal polarities:
    // HSYNC and VSYNC active low on both sides (GCR HSPOL, VSPOL 0; B0h HSPL, VSPL 0), data
    // enable high (DEPOL 0; EPL 0), pixels launched on the rising and taken on the falling
    // edge of the clock (PCPOL 0; DPL 1).
    const instant now = core_.now();
    panel_.check_picture(now);
    // 0x02 is DPL alone, with EPL, HSPL and VSPL clear, which is what a controller value of 0
    // needs opposite it.
    const bool polarities_match = ltdc_->polarities() == 0 && panel_.rgb_polarities() == 0x02;
    screen_shown_ = panel_.shows_rgb_input(now) && polarities_match;
    if (screen_shown_) {
        ltdc_->check_layers();
    }
    screen_stale_ = true;
}

// Const because screen() calls it on a const board; what it writes is the mutable cache. The stale
// flag drops first, and every path below leaves screen_ matching the last reload.
void discovery_board::scan_screen() const {
    screen_stale_ = false;
    if (!screen_shown_) {
        // Only the step from a picture to black counts as a change. After a scanned picture, two
        // black reloads raise the version once, since the second finds taken already false.
        if (scanned_.taken) {
            ++screen_version_;
        }
        screen_ = {};
        scanned_.taken = false;
        return;
    }
    if (ltdc_->scans_as(scanned_)) {
        return;  // screen_ is that picture already
    }
    ++screen_version_;
    // Notes what this scan reads, so that scans_as can compare the next one with it and skip the
    // work if nothing differs.
    ltdc_->note_scan_inputs(scanned_);
    screen_ = ltdc_->scan_out();
    // The board wires six bits of each colour (R2..R7, G2..G7, B2..B7); the panel spreads them
    // over its range again: each colour's top two bits repeat in its bottom two.
    for (std::uint32_t& p : screen_.pixels) {
        // The masks treat the three colours at once and clear the top byte. A colour of 0x84 keeps
        // 0x84 and gains its top two bits, binary 10, at the bottom, giving 0x86; 0xFF stays 0xFF,
        // so full brightness is not lost.
        p = (p & 0x00FC'FCFCU) | ((p >> 6) & 0x0003'0303U);
    }
}

// The version moves with the scan, not with the reload, so a caller comparing screen_version
// should call this first. The reference is to a member whose content a later scan replaces.
const scenario::picture& discovery_board::screen() const {
    if (screen_stale_) {
        scan_screen();
    }
    return screen_;
}

// Makes the same checks as a reload, so it can add complaints, and scans at once instead of
// waiting for a reader.
void discovery_board::refresh_screen() {
    screen_reloaded();
    scan_screen();
}

// Each function is watched at its entry. Where the event belongs to the return, the entry callback
// sets a single-use watch on the address in LR. All four symbols are required, as a trace lacking
// one kind of event would otherwise look complete.
void discovery_board::watch_firmware(const elf_image& image) {
    // The software events come from the image's own functions.
    const image_symbol* put = image.find("lcd_std_out::put");
    const image_symbol* query = image.find("stm32::user_button::has_been_pressed");
    const image_symbol* fatal = image.find("last_chance_handler");
    const image_symbol* delay = image.find("kernel::delay_until");
    if (put == nullptr || query == nullptr || fatal == nullptr || delay == nullptr) {
        throw std::runtime_error(
            "the image lacks lcd_std_out::put, stm32::user_button::has_been_pressed, "
            "last_chance_handler or kernel::delay_until");
    }
    core_.watch_address(put->value, [this] {
        // put(x, y, std::string_view): x in r0, y in r1, the view's length in r2, data in r3.
        const auto x = static_cast<std::int32_t>(core_.reg(UC_ARM_REG_R0));
        const auto y = static_cast<std::int32_t>(core_.reg(UC_ARM_REG_R1));
        const std::uint32_t length = core_.reg(UC_ARM_REG_R2);
        const std::uint32_t data = core_.reg(UC_ARM_REG_R3);
        // A length of 1000 is cut to 256 here, so a wild value in r2 cannot demand a huge buffer.
        std::string text(std::min<std::uint32_t>(length, max_put_text), '\0');
        // An empty view is not read at all, so its data pointer does not matter; text that cannot
        // be read is shown as a single question mark.
        if (!text.empty() && !core_.read_memory(data, text.data(), text.size())) {
            text.assign(1, '?');
        }
        // Taken at entry because the call may overwrite r0 to r3, and the text behind the view,
        // before it returns.
        pending_put put_call{x, y, std::move(text), core_.thread_instructions()};
        core_.watch_address_once(core_.reg(UC_ARM_REG_LR), [this, put_call] {
            // The difference of two thread-mode counts, so handlers that interrupt the call add
            // nothing to its cost.
            put_cycles_.push_back(core_.thread_instructions() - put_call.cycles_at_entry);
            emit({.kind = scenario::event_kind::put,
                  .x = put_call.x,
                  .y = put_call.y,
                  .text = put_call.text});
        });
    });
    core_.watch_address(query->value, [this] {
        // Entry only sets the return watch, since r0 does not hold the answer until then.
        core_.watch_address_once(core_.reg(UC_ARM_REG_LR), [this] {
            // The answer is the bool in r0.
            emit({.kind = scenario::event_kind::query, .value = core_.reg(UC_ARM_REG_R0) & 1U});
        });
    });
    core_.watch_address(delay->value, [this] {
        // delay_until(unsigned long long): the wake-up in r0:r1 (AAPCS), on the image's clock,
        // which counts processor cycles from SysTick's first reload.
        const std::uint64_t wake_up =
            core_.reg(UC_ARM_REG_R0) | std::uint64_t{core_.reg(UC_ARM_REG_R1)} << 32U;
        const std::optional<instant> clock_start = core_.tick_timer().first_reload();
        // Before SysTick's first reload the image's clock has no start, so 0 stands in for it and
        // no ending tick is set below.
        const instant start = clock_start ? *clock_start : 0;
        // Moves the wake-up from the image's clock to ticks since power-up, the scale emit uses.
        // With 100 units a tick and a start at 250, a wake-up of 3 becomes 550 / 100 = 5.
        emit({.kind = scenario::event_kind::delay,
              .until = (start + wake_up * units_per_kernel_tick) / units_per_kernel_tick});
        delay_open_ = true;
        // The kernel tick that will end it: the first at or after the wake-up, on the clock's
        // grid; none for a delay already due, which returns at once.
        const instant called = core_.now();
        const instant ending =
            start + board::ticks::next_kernel_tick_at_or_after(wake_up) * units_per_kernel_tick;
        // Left empty for a delay that does not wait, so that its return cannot move last_wake_up_.
        delay_ending_tick_ = clock_start && ending > called ? std::optional{ending} : std::nullopt;
        // Bit 0 of LR marks Thumb state and is no part of the address: 0x0800'1235 returns to
        // 0x0800'1234.
        const std::uint32_t return_address = core_.reg(UC_ARM_REG_LR) & ~1U;
        const bool in_flash = return_address >= memory_map::flash_base &&
                              return_address - memory_map::flash_base < memory_map::flash_size;
        // One watch an address: a delay that never returned (a fault) must not leave a second.
        // From a handler (an exception return in LR) the image's own check makes it fatal.
        if (in_flash && resume_watches_.insert(return_address).second) {
            core_.watch_address_once(return_address, [this, return_address] {
                // Erased before anything else so that the next delay from the same call site can
                // set its watch again.
                resume_watches_.erase(return_address);
                // Reading and clearing in one step gives at most one resume for each open delay,
                // and none if a reset closed it.
                if (std::exchange(delay_open_, false)) {
                    // A return before the ending tick leaves the cuff model's clock where it was.
                    if (delay_ending_tick_ && *delay_ending_tick_ <= core_.now()) {
                        last_wake_up_ = *delay_ending_tick_;
                    }
                    emit({.kind = scenario::event_kind::resume});
                }
            });
        }
    });
    core_.watch_address(fatal->value, [this] {
        // At most 63 of the 64 zeroed bytes are read, so a terminator always remains for strlen,
        // and the message is cut at its first zero. An unreadable address gives an empty message.
        std::string message(64, '\0');
        if (!core_.read_memory(core_.reg(UC_ARM_REG_R0), message.data(), message.size() - 1)) {
            message.clear();
        }
        message.resize(std::strlen(message.c_str()));
        emit({.kind = scenario::event_kind::fatal, .text = message});
    });
}

// The time is stamped here, in whole kernel ticks, over whatever the caller put in it. Without a
// sink the event is dropped.
void discovery_board::emit(scenario::event e) {
    e.time = ticks();
    if (sink_) {
        sink_(e);
    }
}

void discovery_board::schedule_press(instant from, instant until) {
    schedule_button(from, true);
    schedule_button(until, false);
}

// The level is compared when the event fires, not when it is scheduled, so driving the pin to the
// level it already has reports nothing. A rise gives input_changed and then press; a fall gives
// input_changed alone.
void discovery_board::schedule_button(instant at, bool level) {
    core_.events().schedule(at, [this, level](instant) {
        gpio_port& a = *ports_[port_a];
        const bool before = a.level(button_pin);
        a.drive_from_outside(button_pin, level);
        if (level != before) {
            emit({.kind = scenario::event_kind::input_changed,
                  .point = stm32::device::pa0,
                  .value = level ? 1U : 0U});
            if (level) {
                emit({.kind = scenario::event_kind::press});
            }
        }
    });
}

void discovery_board::report_fault(const std::string& kind) {
    emit({.kind = scenario::event_kind::fault, .text = kind});
}

void discovery_board::withdraw_peripherals_until_fault() {
    core_.bus().withdraw_peripherals();
    core_.on_fault([this](int) {
        // The test makes this handler do nothing on a fault taken while the peripherals are on the
        // bus.
        if (core_.bus().peripherals_withdrawn()) {
            core_.bus().restore_peripherals();
        }
    });
}

drive_line_levels discovery_board::drive_lines() const {
    const gpio_port& d = *ports_[port_d];
    return {d.level(first_drive_line), d.level(first_drive_line + 1), d.level(first_drive_line + 2),
            d.level(first_drive_line + 3)};
}

void discovery_board::power_up() {
    // Painting comes before the core starts, so each word the image later changes stands out to
    // stack_peak. The regions are walked in words and must be word-aligned.
    for (const stack_region& s : {main_stack_, interrupt_stack_}) {
        for (std::uint32_t a = s.bottom; a < s.top; a += 4) {
            core_.bus().write_word(a, paint);
        }
    }
    core_.power_up();
}

void discovery_board::power_up_then_reset(reset_cause cause) {
    power_up();
    // The flags must go between the two resets: the RCC then shows the image only what the second
    // reset sets. That reset is also the one that appears in the trace.
    rcc_->remove_reset_flags();
    core_.reset_now(cause);
}

// The stack grows down, so the first changed word from the bottom marks the deepest use. With a
// top of 0x2000'0400 and the first change at 0x2000'0300 the peak is 256 bytes. This means
// something only after power_up has painted, and a word that happens to equal the paint counts as
// untouched.
std::uint32_t discovery_board::stack_peak(const stack_region& stack) const {
    // The bus is reached through a non-const accessor, but this method only reads from it.
    auto& bus = const_cast<machine&>(core_).bus();
    for (std::uint32_t a = stack.bottom; a < stack.top; a += 4) {
        std::uint32_t word = 0;
        if (bus.read_word(a, word) && word != paint) {
            return stack.top - a;
        }
    }
    return 0;
}

}  // namespace emu
