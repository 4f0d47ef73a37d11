#include "fake_chip.hpp"

#include <cstddef>
#include <memory>

#include "board/stm32f429/adc_state.hpp"
#include "board/stm32f429/cpu.hpp"
#include "board/stm32f429/display.hpp"
#include "board/stm32f429/fatal_error.hpp"
#include "board/stm32f429/registers/gpio.hpp"
#include "board/stm32f429/registers/scb.hpp"
#include "board/stm32f429/registers/systick.hpp"
#include "board/stm32f429/reset_cause.hpp"
#include "board/stm32f429/tick_kernel.hpp"
#include "board/stm32f429/user_button.hpp"

namespace fake {

namespace {

struct block {
    std::size_t size;
    std::unique_ptr<std::uint32_t[]> words;
};

// By base address.
std::map<std::uintptr_t, block>& blocks() {
    static std::map<std::uintptr_t, block> all;
    return all;
}

chip& instance() {
    static chip one;
    return one;
}

}  // namespace

void take_pending_systick() {
    std::uint32_t& icsr = stm32::registers::scb().icsr.stored;
    if ((icsr & stm32::registers::scb_bits::icsr_pendstset) != 0) {
        icsr = icsr & ~stm32::registers::scb_bits::icsr_pendstset;
        stm32::tick_kernel::systick_handler();
    }
}

void run_systick(std::uint32_t cycles_per_read) {
    stm32::tick_kernel::state.running = true;
    stm32::registers::systick().cvr.stored = stm32::tick_kernel::reload;
    instance().on_read[address_of(stm32::registers::systick().cvr)] =
        [cycles_per_read](std::uint32_t& stored) {
            if (stored >= cycles_per_read) {
                stored -= cycles_per_read;
            } else {
                // Through 0 and the reload: the tick pends.
                stored = stm32::tick_kernel::reload - (cycles_per_read - 1 - stored);
                std::uint32_t& icsr = stm32::registers::scb().icsr.stored;
                icsr = icsr | stm32::registers::scb_bits::icsr_pendstset;
            }
            return stored;
        };
}

void latch_outputs(stm32::device::gpio_port port) {
    stm32::registers::gpio_block& block = stm32::registers::gpio(port);
    instance().on_write[address_of(block.bsrr)] = [&block](std::uint32_t&, std::uint32_t v) {
        const std::uint32_t odr = (block.odr.stored | (v & 0xFFFFU)) & ~(v >> 16);
        block.odr.stored = odr;
        block.idr.stored = odr;
    };
}

std::uintptr_t address_of(const stm32::mmio::reg32& r) {
    const auto* p = reinterpret_cast<const std::byte*>(&r);
    for (const auto& [base, b] : blocks()) {
        const auto* first = reinterpret_cast<const std::byte*>(b.words.get());
        if (p >= first && p < first + b.size) {
            return base + static_cast<std::uintptr_t>(p - first);
        }
    }
    return 0;
}

std::vector<std::uint32_t> chip::writes_to(const stm32::mmio::reg32& r) const {
    const std::uintptr_t address = address_of(r);
    std::vector<std::uint32_t> values;
    for (const event& e : log) {
        if (e.what == event::kind::write && e.address == address) {
            values.push_back(e.value);
        }
    }
    return values;
}

std::vector<std::uintptr_t> chip::written_addresses() const {
    std::vector<std::uintptr_t> addresses;
    for (const event& e : log) {
        if (e.what == event::kind::write) {
            addresses.push_back(e.address);
        }
    }
    return addresses;
}

chip& the_chip() {
    return instance();
}

chip& reset() {
    blocks().clear();
    instance() = chip{};
    instance().on_wait_for_interrupt = advance_to_next_tick;
    instance().on_interrupts_enabled = take_pending_systick;
    stm32::tick_kernel::state.ticks = 0;
    stm32::tick_kernel::state.running = false;
    stm32::tick_kernel::state.in_protected_action = false;
    stm32::user_button::state = {};
    stm32::fatal_error::state.entered = false;
    stm32::fatal_error::state.message = nullptr;
    stm32::fatal_error::state.line = 0;
    stm32::adc_state::sequence_lengths = {};
    stm32::reset_cause::flags = 0;
    stm32::display::state.initialized = false;
    stm32::display::state.visible = 0;
    stm32::display::state.reloaded = false;
    return instance();
}

void advance_to_next_tick() {
    stm32::registers::systick().cvr.stored = stm32::tick_kernel::reload;
    std::uint32_t& icsr = stm32::registers::scb().icsr.stored;
    icsr = icsr | stm32::registers::scb_bits::icsr_pendstset;
}

}  // namespace fake

namespace stm32::mmio::host {

std::uint32_t read(const fake_register& r) {
    fake::chip& c = fake::the_chip();
    auto& stored = const_cast<fake_register&>(r).stored;
    const auto hook = c.on_read.find(fake::address_of(r));
    return hook != c.on_read.end() ? hook->second(stored) : stored;
}

void write(fake_register& r, std::uint32_t value) {
    fake::chip& c = fake::the_chip();
    const std::uintptr_t address = fake::address_of(r);
    c.log.push_back({fake::event::kind::write, address, value});
    const auto hook = c.on_write.find(address);
    if (hook != c.on_write.end()) {
        hook->second(r.stored, value);
    } else {
        r.stored = value;
    }
}

void* block_storage(std::uintptr_t address, std::size_t size, bool& fresh) {
    auto& all = fake::blocks();
    const auto found = all.find(address);
    if (found != all.end()) {
        fresh = false;
        return found->second.words.get();
    }
    // Blocks are whole registers; value-initialised, so all zero.
    auto words = std::make_unique<std::uint32_t[]>(size / 4);
    fresh = true;
    all[address] = {size, std::move(words)};
    return all[address].words.get();
}

}  // namespace stm32::mmio::host

namespace stm32::cpu {

void wait_for_interrupt() {
    fake::chip& c = fake::the_chip();
    c.log.push_back({fake::event::kind::wait_for_interrupt});
    if (--c.wait_budget < 0) {
        throw fake::halted{};
    }
    c.on_wait_for_interrupt();
}

std::uint32_t disable_interrupts() {
    fake::chip& c = fake::the_chip();
    const bool previous = c.primask;
    c.primask = true;
    return previous ? 1U : 0U;
}

void restore_interrupts(std::uint32_t primask) {
    fake::chip& c = fake::the_chip();
    c.primask = primask != 0;
    if (!c.primask && !c.in_handler) {
        c.on_interrupts_enabled();
    }
}

bool interrupts_enabled() {
    return !fake::the_chip().primask;
}

bool in_exception_handler() {
    return fake::the_chip().in_handler;
}

void data_barrier() {
    fake::the_chip().log.push_back({fake::event::kind::data_barrier});
}

void instruction_barrier() {
    fake::the_chip().log.push_back({fake::event::kind::instruction_barrier});
}

void busy_wait(std::uint32_t loops) {
    fake::chip& c = fake::the_chip();
    c.log.push_back({fake::event::kind::busy_wait, 0, loops});
    if (--c.busy_wait_budget < 0) {
        throw fake::halted{};
    }
}

}  // namespace stm32::cpu
