#include "core/itm.hpp"

namespace emu {

namespace {

constexpr std::uint32_t stimulus_end = 0x080;  // 32 ports, a word each
constexpr std::uint32_t ter = 0xE00;
constexpr std::uint32_t tpr = 0xE40;
constexpr std::uint32_t tcr = 0xE80;
constexpr std::uint32_t lar = 0xFB0;
constexpr std::uint32_t lsr = 0xFB4;
constexpr std::uint32_t control_registers = 0xE00;  // from here on the lock applies
constexpr std::uint32_t id_registers = 0xFD0;

// TCR: ITMENA, TSENA, SYNCENA, TXENA, SWOENA, TSPrescale, GTSFREQ, TraceBusID.
constexpr std::uint32_t tcr_writable = 0x007F'0F1F;
constexpr std::uint32_t tpr_writable = 0xF;
// LSR: SLI (a lock is implemented), SLK (locked).
constexpr std::uint32_t lsr_implemented = 1U << 0;
constexpr std::uint32_t lsr_locked = 1U << 1;
constexpr std::array<std::uint32_t, 12> identification{0x04, 0, 0,    0,    0x01, 0xB0,
                                                       0x3B, 0, 0x0D, 0xE0, 0x05, 0xB1};

}  // namespace

itm::itm(std::function<bool()> trace_enabled, std::function<void()> bytes_waiting,
         std::function<void(const std::string&)> complain)
    : trace_enabled_{std::move(trace_enabled)},
      bytes_waiting_{std::move(bytes_waiting)},
      complain_{std::move(complain)} {
    power_on_reset();
}

void itm::power_on_reset() {
    ter_ = 0;
    tpr_ = 0;
    tcr_ = 0;
    locked_ = true;
    fifo_.clear();
    overflow_ = false;
}

std::optional<std::uint8_t> itm::take_byte() {
    if (!fifo_.empty()) {
        const std::uint8_t b = fifo_.front();
        fifo_.pop_front();
        return b;
    }
    if (overflow_) {
        overflow_ = false;
        return overflow_packet;
    }
    return std::nullopt;
}

void itm::stimulus(unsigned port, std::uint32_t value, unsigned size) {
    if (!enabled() || (ter_ & (1U << port)) == 0) {
        return;
    }
    if (!fifo_ready()) {
        overflow_ = true;
        return;
    }
    const std::uint32_t size_code = size == 4 ? 3U : size;
    fifo_.push_back(static_cast<std::uint8_t>(port << 3 | size_code));
    for (unsigned k = 0; k < size; ++k) {
        fifo_.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    }
    bytes_waiting_();
}

std::uint32_t itm::read(std::uint32_t offset, unsigned size) {
    if (!trace_enabled_()) {
        complain_("read the ITM while DEMCR.TRCENA was clear, when its registers read UNKNOWN");
        return 0;
    }
    const std::uint32_t word_offset = offset & ~3U;
    std::uint32_t word = 0;
    if (word_offset < stimulus_end) {
        word = enabled() && fifo_ready() ? 1U : 0U;
    } else if (word_offset == ter) {
        word = ter_;
    } else if (word_offset == tpr) {
        word = tpr_;
    } else if (word_offset == tcr) {
        word = tcr_ | (fifo_.empty() ? 0U : tcr_busy);
    } else if (word_offset == lsr) {
        word = lsr_implemented | (locked_ ? lsr_locked : 0U);
    } else if (word_offset >= id_registers) {
        word = identification[(word_offset - id_registers) / 4];
    }
    return lanes_of_word(word, offset, size);
}

void itm::write(std::uint32_t offset, std::uint32_t value, unsigned size) {
    if (!trace_enabled_()) {
        return;
    }
    const std::uint32_t word_offset = offset & ~3U;
    if (word_offset < stimulus_end) {
        stimulus(word_offset / 4, value, size);
        return;
    }
    if (word_offset == lar) {
        locked_ = merge_into_word(0, offset, value, size) != unlock_key;
        return;
    }
    if (locked_ || word_offset < control_registers) {
        return;
    }
    if (word_offset == ter) {
        // Taken only while the ITM is enabled (Cortex-M TRM, ITM Trace Enable Register).
        if (enabled()) {
            ter_ = merge_into_word(ter_, offset, value, size);
        }
    } else if (word_offset == tpr) {
        tpr_ = merge_into_word(tpr_, offset, value, size) & tpr_writable;
    } else if (word_offset == tcr) {
        tcr_ = merge_into_word(tcr_, offset, value, size) & tcr_writable;
    }
}

}  // namespace emu
