#pragma once
// The flash interface of the 2 MB STM32F429 (RM0090 chapter 3): read access control (3.5, ACR),
// erase and program (3.6, 3.9: KEYR, SR, CR) of both banks (chip/flash_memory.hpp), the option
// bytes (3.7: OPTKEYR, OPTCR, OPTCR1) and the read-only areas beside flash (system memory, OTP,
// the unique ID and flash size of 39.1 and 39.2, the option bytes).
//
// Read access: the latency reads back as written. Too few wait states for HCLK while the core
// fetches from flash is a complaint, since silicon would then read flash wrongly; so is a cache
// reset while that cache is enabled.
//
// Erase and program: the unlock sequence, the errors of SR as the manual sets them (each also a
// complaint, as is a program over bits that are not erased, a PSIZE the board's 3 V does not
// allow, or a write while busy) and the data sheet's typical times, with BSY held meanwhile on
// the board's event queue. A program changes flash at its write, an erase at its end. While
// busy, a write to FLASH_CR or to flash stalls the bus until the end (RM0090 3.6.1), and so does
// the core's fetch of code from the busy bank (the other bank reads on: read-while-write); a
// data read from the busy bank is not held. A reset in the middle aborts the operation with a
// complaint: the sector's content would be undefined.
//
// Option bytes: as they leave the factory (no read protection, RDP 0xAA; no write protection).
// A program with OPTSTRT writes them (write protection acts from its end); a reset loads OPTCR
// and OPTCR1 from them. Read protection, PCROP (SPRMOD) and the boot from bank 2 (BFB2) are not
// modelled: setting them is a complaint.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "bus/memory_map.hpp"
#include "bus/peripheral.hpp"
#include "chip/complaints.hpp"
#include "chip/flash_memory.hpp"
#include "core/event_queue.hpp"
#include "core/machine.hpp"

namespace emu {

class flash_interface final : public peripheral, public flash_programming {
  public:
    static constexpr std::uint32_t base = 0x4002'3C00;
    static constexpr std::uint32_t block_size = 0x400;
    static constexpr int irq = 4;  // FLASH global interrupt
    // 96-bit unique ID and flash size in KB (RM0090 39.1, 39.2).
    static constexpr std::uint32_t unique_id_address = 0x1FFF'7A10;
    static constexpr std::uint32_t flash_size_address = 0x1FFF'7A22;
    static constexpr std::array<std::uint32_t, 3> unique_id{0x0047'0039, 0x3531'3012, 0x3131'3743};
    // The option bytes of bank 1 and bank 2 (RM0090 3.7.1).
    static constexpr std::uint32_t option_bytes_1 = 0x1FFF'C000;
    static constexpr std::uint32_t option_bytes_2 = 0x1FFE'C000;

    // hclk_hz(): the AHB clock now, which the flash is read at. The interface programs flash
    // and maps the read-only areas on core's bus.
    flash_interface(machine& core, std::function<std::uint64_t()> hclk_hz, complaints& notes);
    flash_interface(const flash_interface&) = delete;
    flash_interface& operator=(const flash_interface&) = delete;
    ~flash_interface() override;

    void reset();
    std::uint32_t read(std::uint32_t offset, unsigned size) override;
    void write(std::uint32_t offset, std::uint32_t value, unsigned size) override;
    bool refused_last_write() override { return std::exchange(refused_, false); }
    // flash_programming: a write to flash or the OTP area, from the core or a debugger.
    void program(std::uint32_t address, std::uint32_t value, unsigned size) override;
    // HCLK may have changed.
    void clock_changed() { check_latency(); }

    unsigned wait_states() const { return acr_ & 0xFU; }
    // The fewest wait states for hclk at 2.7..3.6 V, the board's 3 V (RM0090 3.5.1, table 11:
    // one more for each 30 MHz, 5 at 150..180 MHz).
    static unsigned wait_states_needed(std::uint64_t hclk_hz) {
        return hclk_hz == 0 ? 0 : static_cast<unsigned>((hclk_hz - 1) / 30'000'000);
    }
    bool busy() const { return operation_.has_value(); }
    // When the operation under way ends (BSY clears); the board's time if none.
    instant busy_until() const;

  private:
    enum class key_state { locked, first_key, unlocked, locked_until_reset };
    struct operation {
        std::uint32_t first;  // offsets into flash of the busy banks, for fetch stalls
        std::uint32_t end;
        instant ends_at;
        event_queue::handle event;
        std::function<void()> finish;  // what changes when BSY clears
        std::string what;              // for the complaint of an abort
    };

    // Too few wait states are harmless until the core next fetches from flash: watched then.
    void check_latency();
    void write_keys(std::uint32_t value, std::uint32_t first, std::uint32_t second,
                    key_state& state, const char* register_name);
    void write_cr(std::uint32_t value);
    void write_optcr(std::uint32_t value, bool first_register);
    void start_erase();
    void start_option_program();
    // A write while busy waits for the end (a stall of the bus).
    void wait_while_busy(const char* what);
    void begin(std::uint32_t first, std::uint32_t end, duration time, std::string what,
               std::function<void()> finish);
    void end_operation();
    // Sets error flags (and OPERR with ERRIE where the manual says), with the complaint.
    void fail(std::uint32_t flags, const std::string& why);
    void update_interrupt();
    flash_memory::parallelism psize() const;
    bool write_protected(unsigned sector_number) const;
    void erase(std::uint32_t offset, std::uint32_t size);
    void write_option_bytes();
    void program_otp(std::uint32_t address, std::uint32_t value, unsigned size);

    machine& core_;
    std::function<std::uint64_t()> hclk_hz_;
    complaints& complaints_;
    std::span<std::uint8_t> system_memory_;  // 0x1FFF_0000: system memory, OTP, ID, size
    std::span<std::uint8_t> option_area_1_;
    std::span<std::uint8_t> option_area_2_;
    std::uint32_t acr_ = 0;
    std::uint32_t cr_ = 0;
    std::uint32_t sr_ = 0;
    std::uint32_t optcr_ = 0;
    std::uint32_t optcr1_ = 0;
    // What the option bytes hold, as OPTCR and OPTCR1 load them at reset.
    std::uint32_t stored_optcr_;
    std::uint32_t stored_optcr1_;
    key_state keys_ = key_state::locked;
    key_state option_keys_ = key_state::locked;
    bool refused_ = false;
    std::optional<operation> operation_;
};

}  // namespace emu
