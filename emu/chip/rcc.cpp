#include "chip/rcc.hpp"

#include "chip/register_bits.hpp"

namespace emu {

namespace {

// Register offsets.
constexpr std::uint32_t cr = 0x00;
constexpr std::uint32_t pllcfgr = 0x04;
constexpr std::uint32_t cfgr = 0x08;
constexpr std::uint32_t cir = 0x0C;
constexpr std::uint32_t first_reset = 0x10;   // AHB1RSTR .. APB2RSTR
constexpr std::uint32_t first_enable = 0x30;  // AHB1ENR .. APB2ENR
constexpr std::uint32_t first_low_power = 0x50;
constexpr std::uint32_t bdcr = 0x70;
constexpr std::uint32_t csr = 0x74;
constexpr std::uint32_t sscgr = 0x80;
constexpr std::uint32_t plli2scfgr = 0x84;
constexpr std::uint32_t pllsaicfgr = 0x88;
constexpr std::uint32_t dckcfgr = 0x8C;

// CR bits.
constexpr unsigned hsion = 0;
constexpr unsigned hsirdy = 1;
constexpr unsigned hseon = 16;
constexpr unsigned hserdy = 17;
constexpr unsigned hsebyp = 18;
constexpr unsigned pllon = 24;
constexpr unsigned pllrdy = 25;
constexpr unsigned plli2son = 26;
constexpr unsigned plli2srdy = 27;
constexpr unsigned pllsaion = 28;
constexpr unsigned pllsairdy = 29;
constexpr std::uint32_t cr_writable = 0x150D'00F9;  // the ON bits, HSEBYP, CSSON, HSITRIM
constexpr std::uint32_t cr_at_reset = bit(hsion) | bit(hsirdy) | 0x10U << 3;  // HSITRIM 16

constexpr std::uint32_t pllcfgr_at_reset = 0x2400'3010;
constexpr std::uint32_t pllcfgr_fields = 0x0F43'7FFF;  // PLLM, PLLN, PLLP, PLLSRC, PLLQ
constexpr unsigned pllsrc = 22;
constexpr std::uint32_t plli2scfgr_at_reset = 0x2000'3000;
constexpr std::uint32_t pllsaicfgr_at_reset = 0x2400'3000;
constexpr std::uint32_t pllsaicfgr_fields = 0x7F00'7FC0;  // N, Q, R

// CSR: LSION, LSIRDY, RMVF and the reset flags.
constexpr unsigned lsion = 0;
constexpr unsigned lsirdy = 1;
constexpr unsigned rmvf = 24;
constexpr std::uint32_t borrstf = bit(25);
constexpr std::uint32_t pinrstf = bit(26);
constexpr std::uint32_t porrstf = bit(27);
constexpr std::uint32_t sftrstf = bit(28);
constexpr std::uint32_t iwdgrstf = bit(29);
constexpr std::uint32_t reset_flags = 0xFE00'0000;

constexpr std::uint32_t ahb1enr_at_reset = bit(20);  // CCMDATARAMEN
constexpr std::array<std::uint32_t, 6> low_power_at_reset{0x7E67'91FF, 0x0000'00F1, 0x0000'0001,
                                                          0,           0x36FE'C9FF, 0x0007'5F33};

// Start-up and lock times from the data sheet (typical): the crystal 2 ms, a PLL 100 us.
constexpr duration hse_start_time = milliseconds(2);
constexpr duration pll_lock_time = microseconds(100);
constexpr duration lsi_start_time = microseconds(40);

std::uint64_t ahb_divider(std::uint32_t hpre) {
    // 0xxx: 1; 1000..1111: 2, 4, 8, 16, 64, 128, 256, 512.
    constexpr std::array<std::uint64_t, 8> dividers{2, 4, 8, 16, 64, 128, 256, 512};
    return hpre < 8 ? 1 : dividers[hpre - 8];
}

std::uint64_t apb_divider(std::uint32_t ppre) {
    return ppre < 4 ? 1 : std::uint64_t{2} << (ppre - 4);
}

}  // namespace

rcc::rcc(machine& core)
    : core_{core},
      oscillators_{{{hseon, hserdy, hse_start_time},
                    {pllon, pllrdy, pll_lock_time},
                    {plli2son, plli2srdy, pll_lock_time},
                    {pllsaion, pllsairdy, pll_lock_time}}} {}

void rcc::reset(reset_cause cause) {
    for (oscillator& o : oscillators_) {
        core_.events().cancel(o.ready_event);
    }
    cr_ = cr_at_reset;
    pllcfgr_ = pllcfgr_at_reset;
    cfgr_ = 0;
    cir_ = 0;
    resets_.fill(0);
    enables_.fill(0);
    enables_[0] = ahb1enr_at_reset;
    low_power_enables_ = low_power_at_reset;
    plli2scfgr_ = plli2scfgr_at_reset;
    pllsaicfgr_ = pllsaicfgr_at_reset;
    dckcfgr_ = 0;
    sscgr_ = 0;
    // The reset flags stay until RMVF or a power-on reset; NRST is pulsed by every reset.
    const std::uint32_t kept = cause == reset_cause::power_up ? 0U : csr_ & reset_flags;
    switch (cause) {
        case reset_cause::power_up:
            csr_ = porrstf | borrstf | pinrstf;
            break;
        case reset_cause::software:
            csr_ = kept | sftrstf | pinrstf;
            break;
        case reset_cause::watchdog:
            csr_ = kept | iwdgrstf | pinrstf;
            break;
        case reset_cause::pin:
            csr_ = kept | pinrstf;
            break;
    }
    lsi_forced_ = false;
    core_hz_ = hsi_hz;
    clocks_changed();
}

void rcc::remove_reset_flags() {
    csr_ &= ~reset_flags;
}

bool rcc::clock_enabled(bus b, unsigned bit_number) const {
    return is_set(enables_[static_cast<std::size_t>(b)], bit_number);
}

void rcc::on_peripheral_reset(bus b, unsigned bit_number, std::function<void()> reset) {
    reset_lines_.push_back({b, bit_number, std::move(reset)});
}

void rcc::break_source(source s) {
    oscillator& o = oscillators_[s == source::hse ? 0 : s == source::pll ? 1 : 3];
    o.broken = true;
    core_.events().cancel(o.ready_event);
}

void rcc::force_lsi_on() {
    lsi_forced_ = true;  // until a reset (RM0090 6.2.9)
    start_lsi();
}

void rcc::start_lsi() {
    if (!is_set(csr_, lsion)) {
        csr_ |= bit(lsion);
        core_.events().schedule(core_.now() + lsi_start_time, [this](instant) {
            if (is_set(csr_, lsion)) {
                csr_ |= bit(lsirdy);
            }
        });
    }
}

bool rcc::pll_source_ready() const {
    // The three PLLs share PLLSRC and PLLM (RM0090 6.2.3).
    return is_set(cr_, is_set(pllcfgr_, pllsrc) ? hserdy : hsirdy);
}

void rcc::update_oscillator(oscillator& o) {
    // A PLL runs only on a running source; one whose source stops loses its lock and locks
    // again once the source is back (inferred: the manual gives no rule for it).
    const bool is_pll = o.on_bit != hseon;
    const bool runs = is_set(cr_, o.on_bit) && (!is_pll || pll_source_ready());
    if (!runs) {
        core_.events().cancel(o.ready_event);
        cr_ &= ~bit(o.ready_bit);
        return;
    }
    if (is_set(cr_, o.ready_bit) || core_.events().scheduled(o.ready_event) || o.broken) {
        return;
    }
    o.ready_event = core_.events().schedule(core_.now() + o.start_time, [this, &o](instant) {
        o.ready_event = 0;
        cr_ |= bit(o.ready_bit);
        if (o.on_bit == hseon) {
            for (std::size_t k = 1; k < oscillators_.size(); ++k) {
                update_oscillator(oscillators_[k]);
            }
        }
        update_switch();
        clocks_changed();
    });
}

void rcc::update_switch() {
    // SWS follows SW once the chosen source is ready (RM0090 6.2.6); 11 is not allowed.
    const std::uint32_t sw = field(cfgr_, 0, 2);
    // A PLL that gives no clock (PLLM 0 or 1, PLLN 0 or 1) or one faster than the board's time
    // can count (720 MHz) cannot be modelled as the core's clock: the switch is held, so that
    // every clock derived from SYSCLK stays a whole, non-zero rate. Either lies far outside the
    // PLL's ranges, of which the clock limits complain.
    const pll_setting pll = main_pll();
    const std::uint64_t pll_hz = pll.vco_output_hz / pll.system_divider;
    const bool pll_usable = pll_hz != 0 && pll_hz <= units_per_second;
    const bool ready = (sw == 0 && is_set(cr_, hsirdy)) || (sw == 1 && is_set(cr_, hserdy)) ||
                       (sw == 2 && is_set(cr_, pllrdy) && pll_usable);
    if (ready && sw != 3) {
        cfgr_ = (cfgr_ & ~0xCU) | sw << 2;
    }
    const std::uint64_t hz = hclk_hz();
    if (hz != core_hz_) {
        core_hz_ = hz;
        core_.set_core_clock_hz(hz);
    }
}

std::uint64_t rcc::pll_input_hz(std::uint32_t config) const {
    const std::uint32_t m = field(config, 0, 6);
    const std::uint64_t input = is_set(config, pllsrc) ? hse_hz : hsi_hz;
    return m < 2 ? 0 : input / m;  // PLLM 0 and 1 are not allowed
}

std::uint64_t rcc::sysclk_hz() const {
    switch (field(cfgr_, 2, 2)) {
        case 0:
            return hsi_hz;
        case 1:
            return hse_hz;
        case 2: {
            const pll_setting pll = main_pll();
            return pll.vco_output_hz / pll.system_divider;  // P is 2 at least
        }
        default:
            return hsi_hz;
    }
}

std::uint64_t rcc::hclk_hz() const {
    return sysclk_hz() / ahb_divider(field(cfgr_, 4, 4));
}

std::uint64_t rcc::apb1_hz() const {
    return hclk_hz() / apb_divider(field(cfgr_, 10, 3));
}

std::uint64_t rcc::apb2_hz() const {
    return hclk_hz() / apb_divider(field(cfgr_, 13, 3));
}

rcc::pll_setting rcc::main_pll() const {
    const std::uint32_t n = field(pllcfgr_, 6, 9);
    return {is_set(cr_, pllon),         pll_input_hz(pllcfgr_),           n,
            pll_input_hz(pllcfgr_) * n, 2 * (field(pllcfgr_, 16, 2) + 1), field(pllcfgr_, 24, 4)};
}

rcc::pll_setting rcc::pllsai() const {
    const std::uint32_t n = field(pllsaicfgr_, 6, 9);
    return {is_set(cr_, pllsaion),      pll_input_hz(pllcfgr_),    n,
            pll_input_hz(pllcfgr_) * n, field(pllsaicfgr_, 28, 3), field(pllsaicfgr_, 24, 4)};
}

std::uint64_t rcc::lcd_clock_hz() const {
    if (!is_set(cr_, pllsairdy)) {
        return 0;
    }
    const pll_setting sai = pllsai();
    const std::uint64_t divr = std::uint64_t{2} << field(dckcfgr_, 16, 2);
    return sai.system_divider < 2 ? 0 : sai.vco_output_hz / sai.system_divider / divr;
}

void rcc::clocks_changed() {
    for (const auto& change : clock_changes_) {
        change();
    }
}

std::uint32_t rcc::read(std::uint32_t offset, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    std::uint32_t value = 0;
    if (word_offset >= first_reset && word_offset < first_reset + 24) {
        value = resets_[(word_offset - first_reset) / 4];
    } else if (word_offset >= first_enable && word_offset < first_enable + 24) {
        value = enables_[(word_offset - first_enable) / 4];
    } else if (word_offset >= first_low_power && word_offset < first_low_power + 24) {
        value = low_power_enables_[(word_offset - first_low_power) / 4];
    } else {
        switch (word_offset) {
            case cr:
                value = cr_;
                break;
            case pllcfgr:
                value = pllcfgr_;
                break;
            case cfgr:
                value = cfgr_;
                break;
            case cir:
                value = cir_;
                break;
            case bdcr:
                value = bdcr_;
                break;
            case csr:
                value = csr_;
                break;
            case sscgr:
                value = sscgr_;
                break;
            case plli2scfgr:
                value = plli2scfgr_;
                break;
            case pllsaicfgr:
                value = pllsaicfgr_;
                break;
            case dckcfgr:
                value = dckcfgr_;
                break;
            default:
                break;
        }
    }
    return lanes_of_word(value, offset, size);
}

void rcc::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    const std::uint32_t word_offset = offset & ~3U;
    const std::uint32_t old = read(word_offset, 4);
    const std::uint32_t v = merge_into_word(old, offset, value, size);
    if (word_offset >= first_reset && word_offset < first_reset + 24) {
        const std::size_t index = (word_offset - first_reset) / 4;
        const std::uint32_t asserted = v & ~resets_[index];
        resets_[index] = v;
        for (const reset_line& line : reset_lines_) {
            if (static_cast<std::size_t>(line.b) == index && is_set(asserted, line.bit_number)) {
                line.reset();
            }
        }
        return;
    }
    if (word_offset >= first_enable && word_offset < first_enable + 24) {
        enables_[(word_offset - first_enable) / 4] = v;
        clocks_changed();
        return;
    }
    if (word_offset >= first_low_power && word_offset < first_low_power + 24) {
        low_power_enables_[(word_offset - first_low_power) / 4] = v;
        return;
    }
    switch (word_offset) {
        case cr: {
            std::uint32_t next = (cr_ & ~cr_writable) | (v & cr_writable);
            // The source of the system clock, directly or through the PLL, cannot be stopped
            // (RM0090 6.2.6, 6.3.1); a PLL that is not the system clock's can, HSE under it too.
            const std::uint32_t sws = field(cfgr_, 2, 2);
            const bool through_pll = sws == 2;
            if (through_pll) {
                next |= bit(pllon);
            }
            if (sws == 1 || (through_pll && is_set(pllcfgr_, pllsrc))) {
                next |= bit(hseon);
            }
            if (sws == 0 || (through_pll && !is_set(pllcfgr_, pllsrc))) {
                next |= bit(hsion);
            }
            // HSEBYP is written only while the crystal is off (6.3.1).
            if (is_set(cr_, hseon)) {
                next = (next & ~bit(hsebyp)) | (cr_ & bit(hsebyp));
            }
            // HSIRDY follows HSION (its few microseconds of start-up are not modelled).
            next = is_set(next, hsion) ? next | bit(hsirdy) : next & ~bit(hsirdy);
            cr_ = next;
            for (oscillator& o : oscillators_) {
                update_oscillator(o);
            }
            update_switch();
            clocks_changed();
            break;
        }
        case pllcfgr:
            // Written only while the PLL is off (RM0090 6.3.2).
            if (!is_set(cr_, pllon)) {
                pllcfgr_ = (pllcfgr_ & ~pllcfgr_fields) | (v & pllcfgr_fields);
            }
            break;
        case cfgr:
            cfgr_ = (cfgr_ & 0xCU) | (v & ~0xCU);  // SWS is read-only
            update_switch();
            clocks_changed();
            break;
        case cir:
            cir_ = v & 0x00FF'FF00U;  // enables; the flags are not modelled
            break;
        case bdcr:
            bdcr_ = v;
            break;
        case csr:
            if (is_set(v, rmvf)) {
                remove_reset_flags();
            }
            if (is_set(v, lsion)) {
                start_lsi();
            } else if (!lsi_forced_) {
                // The watchdog keeps the LSI on once started (RM0090 6.2.9).
                csr_ &= ~(bit(lsion) | bit(lsirdy));
            }
            break;
        case sscgr:
            sscgr_ = v;
            break;
        case plli2scfgr:
            plli2scfgr_ = v;
            break;
        case pllsaicfgr:
            if (!is_set(cr_, pllsaion)) {
                pllsaicfgr_ = (pllsaicfgr_ & ~pllsaicfgr_fields) | (v & pllsaicfgr_fields);
            }
            break;
        case dckcfgr:
            dckcfgr_ = v;
            clocks_changed();
            break;
        default:
            break;
    }
}

}  // namespace emu
