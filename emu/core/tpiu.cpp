#include "core/tpiu.hpp"

#include <array>

namespace emu {

namespace {

constexpr std::uint32_t sspsr = 0x000;
constexpr std::uint32_t cspsr = 0x004;
constexpr std::uint32_t acpr = 0x010;
constexpr std::uint32_t sppr = 0x0F0;
constexpr std::uint32_t ffsr = 0x300;
constexpr std::uint32_t ffcr = 0x304;
constexpr std::uint32_t fscr = 0x308;
constexpr std::uint32_t devid = 0xFC8;
constexpr std::uint32_t devtype = 0xFCC;
constexpr std::uint32_t id_registers = 0xFD0;

// Port sizes 1 to 4 supported; 1 at reset.
constexpr std::uint32_t supported_sizes = 0xF;
constexpr std::uint32_t acpr_prescaler = 0x1FFF;
constexpr std::uint32_t sppr_reset = 1;  // SWO in Manchester framing
constexpr std::uint32_t ffcr_enfcont = 1U << 1;
constexpr std::uint32_t ffcr_reset = 0x102;  // the formatter on, TrigIn
constexpr std::uint32_t ffcr_writable = 0x102;
constexpr std::uint32_t ffsr_ftnonstop = 1U << 3;
// The Cortex-M4 TPIU's identification: NRZ and Manchester SWO besides the synchronous port.
constexpr std::uint32_t devid_value = 0xCA1;
constexpr std::uint32_t devtype_value = 0x11;
constexpr std::array<std::uint32_t, 12> identification{0x04, 0, 0,    0,    0xA1, 0xB9,
                                                       0x0B, 0, 0x0D, 0x90, 0x05, 0xB1};

}  // namespace

tpiu::tpiu(event_queue& events, std::function<instant()> now, std::function<duration()> traceclkin,
           std::function<std::optional<std::uint8_t>()> next_byte,
           std::function<void(const pin_byte&)> out)
    : events_{events},
      now_{std::move(now)},
      traceclkin_{std::move(traceclkin)},
      next_byte_{std::move(next_byte)},
      out_{std::move(out)} {
    power_on_reset();
}

void tpiu::power_on_reset() {
    events_.cancel(byte_end_);
    cspsr_ = 1;
    acpr_ = 0;
    sppr_ = sppr_reset;
    ffcr_ = ffcr_reset;
    fscr_ = 0;
    shifting_ = false;
}

void tpiu::bytes_waiting() {
    if (!shifting_) {
        start_next_byte(now_());
    }
}

void tpiu::start_next_byte(instant from) {
    const std::optional<std::uint8_t> next = next_byte_();
    if (!next) {
        shifting_ = false;
        return;
    }
    shifting_ = true;
    on_pin_ = {.value = *next,
               .end = 0,
               .bit = traceclkin_() * (std::uint64_t{acpr_ & acpr_prescaler} + 1),
               .nrz = sppr_ == sppr_nrz && (ffcr_ & ffcr_enfcont) == 0};
    on_pin_.end = from + bits_per_byte * on_pin_.bit;
    byte_end_ = events_.schedule(on_pin_.end, [this](instant at) {
        byte_end_ = 0;
        byte_sent(at);
    });
}

void tpiu::byte_sent(instant at) {
    on_pin_.end = at;
    out_(on_pin_);
    start_next_byte(at);
}

void tpiu::finish() {
    while (shifting_) {
        events_.cancel(byte_end_);
        byte_sent(on_pin_.end);
    }
}

std::uint32_t tpiu::read(std::uint32_t offset, unsigned size) {
    std::uint32_t word = 0;
    switch (offset & ~3U) {
        case sspsr:
            word = supported_sizes;
            break;
        case cspsr:
            word = cspsr_;
            break;
        case acpr:
            word = acpr_;
            break;
        case sppr:
            word = sppr_;
            break;
        case ffsr:
            word = ffsr_ftnonstop;
            break;
        case ffcr:
            word = ffcr_;
            break;
        case fscr:
            word = fscr_;
            break;
        case devid:
            word = devid_value;
            break;
        case devtype:
            word = devtype_value;
            break;
        default:
            if ((offset & ~3U) >= id_registers) {
                word = identification[((offset & ~3U) - id_registers) / 4];
            }
            break;
    }
    return lanes_of_word(word, offset, size);
}

void tpiu::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    switch (offset & ~3U) {
        case cspsr:
            cspsr_ = merge_into_word(cspsr_, offset, value, size) & supported_sizes;
            break;
        case acpr:
            acpr_ = merge_into_word(acpr_, offset, value, size) & acpr_prescaler;
            break;
        case sppr:
            sppr_ = merge_into_word(sppr_, offset, value, size) & 3U;
            break;
        case ffcr:
            ffcr_ = merge_into_word(ffcr_, offset, value, size) & ffcr_writable;
            break;
        case fscr:
            fscr_ = merge_into_word(fscr_, offset, value, size);
            break;
        default:
            break;  // read-only or not modelled
    }
}

}  // namespace emu
