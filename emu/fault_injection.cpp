#include "fault_injection.hpp"

#include <array>
#include <memory>

#include "scenario/number_text.hpp"

namespace emulator {

namespace {

struct kind_name {
    fault_kind kind;
    const char* name;
    bool at_start_up;
};
constexpr std::array<kind_name, 15> kinds{{
    {fault_kind::adc, "adc", false},
    {fault_kind::hse, "hse", true},
    {fault_kind::pll, "pll", true},
    {fault_kind::overdrive, "overdrive", true},
    {fault_kind::pllsai, "pllsai", true},
    {fault_kind::spi, "spi", false},
    {fault_kind::ltdc, "ltdc", false},
    {fault_kind::dma2d, "dma2d", false},
    {fault_kind::dma2d_error, "dma2d-error", false},
    {fault_kind::bus, "bus", false},
    {fault_kind::tick, "tick", false},
    {fault_kind::lockup, "lockup", false},
    {fault_kind::stack, "stack", false},
    {fault_kind::interrupt, "interrupt", false},
    {fault_kind::iwdg, "iwdg", true},
}};

// The window watchdog's interrupt, which the image never enables: set enabled and pending at
// once, as a flipped bit of the NVIC's would leave it.
constexpr int unexpected_irq = 0;

// The stack pointer lands this far above the end of the stack, as a deep call chain would leave
// it: the next frame of more than this runs off.
constexpr std::uint32_t words_left_on_stack = 4;

const kind_name* find(std::string_view name) {
    for (const kind_name& k : kinds) {
        if (name == k.name) {
            return &k;
        }
    }
    return nullptr;
}

}  // namespace

const char* name_of(fault_kind kind) {
    for (const kind_name& k : kinds) {
        if (k.kind == kind) {
            return k.name;
        }
    }
    return "?";
}

std::variant<fault_injection, std::string> parse_fault(std::string_view text, std::int64_t max_ms) {
    std::string reason{"'"};
    reason += text;
    reason += "' is not a fault KIND@MS: ";
    const auto at = text.find('@');
    const kind_name* kind = find(text.substr(0, at));
    if (kind == nullptr) {
        return reason + "KIND is one of " + fault_names_text();
    }
    if (at == std::string_view::npos) {
        if (kind->at_start_up) {
            return fault_injection{kind->kind, 0};
        }
        return reason + "MS is needed for " + kind->name;
    }
    if (kind->at_start_up) {
        // The part never becomes ready: there is no later time at which that could start.
        return reason + kind->name + " acts from power-up and takes no MS";
    }
    const auto ms = scenario::parse_whole_number(text.substr(at + 1));
    if (!ms || *ms > static_cast<std::uint64_t>(max_ms)) {
        return reason + "MS is a whole number of milliseconds up to " + std::to_string(max_ms);
    }
    if (kind->kind == fault_kind::lockup && *ms == 0) {
        // At power-up the core would lock up before its reset path starts the watchdog, and
        // nothing would ever reset it.
        return reason +
               "lockup@0 comes before the watchdog starts, which then never resets the "
               "locked-up core; 1 ms or later is after it";
    }
    return fault_injection{kind->kind, static_cast<std::int64_t>(*ms)};
}

void put_in(emu::discovery_board& board, fault_kind kind) {
    board.report_fault(name_of(kind));
    switch (kind) {
        case fault_kind::hse:
            board.clocks().break_source(emu::rcc::source::hse);
            break;
        case fault_kind::pll:
            board.clocks().break_source(emu::rcc::source::pll);
            break;
        case fault_kind::pllsai:
            board.clocks().break_source(emu::rcc::source::pllsai);
            break;
        case fault_kind::overdrive:
            board.power().break_over_drive();
            break;
        case fault_kind::adc:
            board.adc1().fail_from(board.core().now());
            break;
        case fault_kind::spi:
            board.spi5().break_transfers();
            break;
        case fault_kind::ltdc:
            board.display_controller().break_reload_interrupt();
            break;
        case fault_kind::dma2d:
            board.chrom_art().break_completion();
            break;
        case fault_kind::dma2d_error:
            board.chrom_art().break_with_transfer_error();
            break;
        case fault_kind::bus:
            board.withdraw_peripherals_until_fault();
            break;
        case fault_kind::tick:
            board.core().tick_timer().stop_counting();
            break;
        case fault_kind::lockup:
            board.core().lock_up();
            break;
        case fault_kind::iwdg:
            board.watchdog().break_updates();
            break;
        case fault_kind::interrupt:
            board.core().exceptions().set_irq_enabled(unexpected_irq, true);
            board.core().exceptions().set_pending(emu::exception::first_irq + unexpected_irq);
            break;
        case fault_kind::stack: {
            const emu::stack_region main = board.stacks()[0];
            board.core().set_reg(UC_ARM_REG_PSP, main.bottom + 4 * words_left_on_stack);
            break;
        }
    }
}

void inject(emu::discovery_board& board, const std::vector<fault_injection>& faults) {
    emu::machine& core = board.core();
    for (const fault_injection& fault : faults) {
        const emu::instant at = emu::milliseconds(static_cast<std::uint64_t>(fault.at_ms));
        const kind_name* k = find(name_of(fault.kind));
        core.events().schedule(k->at_start_up ? 0 : at,
                               [&board, kind = fault.kind](emu::instant) { put_in(board, kind); });
    }
}

std::vector<std::string> fault_names() {
    std::vector<std::string> names;
    names.reserve(kinds.size());
    for (const kind_name& k : kinds) {
        names.emplace_back(k.name);
    }
    return names;
}

std::string fault_names_text(std::optional<bool> at_start_up) {
    std::string text;
    for (const kind_name& k : kinds) {
        if (!at_start_up || k.at_start_up == *at_start_up) {
            text += text.empty() ? "" : ", ";
            text += k.name;
        }
    }
    return text;
}

std::optional<fault_kind> fault_named(std::string_view name) {
    const kind_name* k = find(name);
    return k != nullptr ? std::optional{k->kind} : std::nullopt;
}

}  // namespace emulator
