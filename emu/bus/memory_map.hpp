#pragma once
// The bus of the emulated STM32F429: flash with its boot alias at 0, SRAM and CCM in host
// buffers that the bus masters (LTDC, DMA2D) reach directly, and the register blocks. An access
// where nothing answers is a bus fault of the image: the address is left unmapped in the CPU
// model, so the access stops there, and the machine turns it into the fault.
#include <unicorn/unicorn.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bus/peripheral.hpp"

namespace emu {

// What the machine does around each access to a register block.
class bus_client {
  public:
    virtual ~bus_client() = default;
    // Runs the events that are due, so that the block shows the state of this instant; false
    // when the access must not happen (the instruction making it has faulted).
    virtual bool before_register_access() = 0;
    // An access may have pended an interrupt.
    virtual void after_register_access() = 0;
    // An access to a part of a mapped page that nothing answers: a bus fault after this block.
    virtual void unanswered_access(std::uint32_t address, bool write) = 0;
    // A model failed during an access (it threw): the emulation cannot follow the image on.
    virtual void model_failed(const std::string& what) = 0;

    // Runs f from a hook or callback inside the CPU model's C code, which no exception may
    // cross: whatever f throws is an error of the emulation, reported through model_failed.
    template <typename F>
    void guarded(F&& f) noexcept {
        try {
            f();
        } catch (const std::exception& failure) {
            model_failed(failure.what());
        } catch (...) {
            model_failed("an unknown error");
        }
    }
};

// What programs flash and the OTP area (the flash interface): each aligned write of 1, 2 or 4
// bytes that the core or a debugger makes there. The bus never stores such a write itself; the
// model changes the bytes it programs through memory_map::nonvolatile.
class flash_programming {
  public:
    virtual ~flash_programming() = default;
    virtual void program(std::uint32_t address, std::uint32_t value, unsigned size) = 0;
};

class memory_map {
  public:
    static constexpr std::uint32_t flash_base = 0x0800'0000;
    static constexpr std::uint32_t flash_size = 2U << 20;
    static constexpr std::uint32_t page_size = 0x400;  // the CPU model's page

    memory_map(uc_engine* engine, bus_client& client);
    memory_map(const memory_map&) = delete;
    memory_map& operator=(const memory_map&) = delete;
    ~memory_map();

    // Flash: read and execute only (a write is a bus fault, or goes to the flash programming
    // once it is set), also seen at 0 (BOOT0 low).
    std::span<std::uint8_t> flash() { return flash_; }
    // A read-only area besides flash (system memory, the option bytes): read and fetched by the
    // core, read by a debugger; whole pages.
    std::span<std::uint8_t> add_rom(std::uint32_t base, std::uint32_t size);
    void set_programming(flash_programming* programming) { programming_ = programming; }
    flash_programming* programming() const { return programming_; }
    // Whether [address, address + length) lies in flash (either view) or the OTP area, where
    // writes go to the flash programming.
    bool programmable(std::uint32_t address, std::uint32_t length) const;
    static constexpr std::uint32_t otp_base = 0x1FFF'7800;
    static constexpr std::uint32_t otp_size = 0x210;  // 512 bytes and 16 lock bytes
    // The host bytes of flash (either view) or of a read-only area at [address, address +
    // length), or nullptr.
    std::uint8_t* nonvolatile(std::uint32_t address, std::uint32_t length);
    // RAM; masters: whether it is on the bus matrix, where the bus masters (LTDC, DMA2D) reach it
    // and the core fetches from it. CCM is on the core's data bus only.
    void add_ram(std::uint32_t base, std::uint32_t size, bool masters);
    // The host memory behind [address, address + length) if it is all RAM, else nullptr.
    std::uint8_t* ram(std::uint32_t address, std::uint32_t length);
    // Where the core may fetch from, [first, first + size) each: flash, its alias at 0, the
    // read-only areas and the RAM on the bus matrix. Only these hold translated code.
    struct code_area {
        std::uint32_t first;
        std::uint32_t size;
    };
    std::vector<code_area> code_areas() const;
    // The same for a bus master: RAM it reaches, or flash for reading; else nullptr.
    const std::uint8_t* master_readable(std::uint32_t address, std::uint32_t length);
    std::uint8_t* master_writable(std::uint32_t address, std::uint32_t length);
    // The access the CPU model allows to the pages of flash or RAM in [first, first + length)
    // (UC_PROT_*, whole pages of one area), as the memory protection sets it; elsewhere none.
    void set_access(std::uint32_t first, std::uint32_t length, std::uint32_t access);
    std::uint32_t access(std::uint32_t address) const;
    // Reads as the core's bus would, for the machine's own accesses (stacking, vector fetch);
    // false where nothing answers or the access is not allowed.
    bool read_word(std::uint32_t address, std::uint32_t& value);
    bool write_word(std::uint32_t address, std::uint32_t value);
    // A run of words (an exception's frame) at once, where all of it lies in RAM whose pages
    // allow the access; false, with nothing moved, otherwise (word by word then says where).
    bool read_ram_words(std::uint32_t address, std::span<std::uint32_t> values);
    bool write_ram_words(std::uint32_t address, std::span<const std::uint32_t> values);

    // A debugger's accesses, as through the chip's debug port: flash and RAM whatever the MPU
    // allows, the registers of a clocked block through its model (an aligned word, halfword or
    // byte at a time, as the length allows), those of a block whose clock is off as zeros that a
    // write leaves so. Each returns how many bytes it did from the start, stopping where nothing
    // answers or a block answers with a bus error; a write to flash or the OTP area goes to the
    // flash programming as the core's would (none set: no write).
    std::size_t debug_read(std::uint32_t address, std::span<std::uint8_t> bytes);
    std::size_t debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // Whether the access a model sees now is a debugger's (debug_read, debug_write), not the
    // core's own: some registers take a debugger's writes only (DHCSR.C_DEBUGEN).
    bool debugger_accessing() const { return debugger_accessing_; }

    // A register block. clocked (if given) says whether its clock is on: unclocked, an access to
    // it is a bus fault. core blocks (the system control space) are never withdrawn.
    void add_block(std::string name, std::uint32_t base, std::uint32_t size, peripheral& model,
                   std::function<bool()> clocked = {}, bool core = false);
    // Maps and unmaps blocks whose clock changed; the RCC calls it after each write.
    void update_clocks();
    // Every chip peripheral leaves the bus: the next access to one is a bus fault. Until
    // restore_peripherals.
    void withdraw_peripherals();
    void restore_peripherals();
    bool peripherals_withdrawn() const { return withdrawn_; }
    // The name of the block at an address, or an empty string.
    std::string block_name(std::uint32_t address) const;

  private:
    struct block {
        std::string name;
        std::uint32_t base;
        std::uint32_t size;
        peripheral* model;
        std::function<bool()> clocked;
        bool is_clocked() const { return !clocked || clocked(); }
    };
    // A range of whole pages mapped in the CPU model with the blocks inside it.
    struct region {
        std::uint32_t base;
        std::uint32_t size;
        bool core;
        std::vector<block*> blocks;
        bool mapped = false;
        memory_map* owner;
    };
    struct ram_area {
        std::uint32_t base;
        std::vector<std::uint8_t> bytes;
        bool masters;
        std::vector<std::uint8_t> access;  // UC_PROT_* for each page
    };
    ram_area* area_of(std::uint32_t address, std::uint32_t length);
    // The bytes of [address, address + length) in one RAM area whose every page allows wanted.
    std::uint8_t* accessible_ram(std::uint32_t address, std::uint32_t length, std::uint32_t wanted);
    // The host memory from address to the end of its flash or RAM area; empty elsewhere.
    std::span<std::uint8_t> memory_from(std::uint32_t address);
    // The clocked block whose register lies at address, on the bus now; else nullptr.
    block* register_block(std::uint32_t address);
    // A debugger's read or write: memory_part(at, done, left) moves what flash or RAM holds
    // from at on and returns how many bytes (0: none there), register_part(block, at, done,
    // size) one aligned register access, false if the block answered it with a bus error;
    // unclocked_part(at, done, size): the same for a block whose clock is off.
    template <typename MemoryPart, typename RegisterPart, typename UnclockedPart>
    std::size_t debug_transfer(std::uint32_t address, std::size_t length, MemoryPart memory_part,
                               RegisterPart register_part, UnclockedPart unclocked_part);
    bool is_unclocked(std::uint32_t address) const;

    static std::uint64_t read_register(uc_engine*, std::uint64_t offset, unsigned size, void* user);
    static void write_register(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                               void* user);
    block* block_at(region& r, std::uint32_t address);
    void set_mapped(region& r, bool mapped);
    bool wanted(const region& r) const;

    uc_engine* engine_;
    bus_client& client_;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> flash_access_;  // UC_PROT_* for each page
    std::vector<std::unique_ptr<ram_area>> ram_;
    struct rom_area {
        std::uint32_t base;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::unique_ptr<rom_area>> roms_;
    flash_programming* programming_ = nullptr;
    std::vector<std::unique_ptr<block>> blocks_;
    std::vector<std::unique_ptr<region>> regions_;
    bool withdrawn_ = false;
    bool debugger_accessing_ = false;
};

}  // namespace emu
