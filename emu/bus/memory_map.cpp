#include "bus/memory_map.hpp"

#include <algorithm>
#include <cstring>

#include "bus/cpu_model_result.hpp"

namespace emu {

namespace {

constexpr std::uint32_t page_floor(std::uint32_t address) {
    return address & ~(memory_map::page_size - 1U);
}
constexpr std::uint32_t page_ceiling(std::uint64_t address) {
    return static_cast<std::uint32_t>((address + memory_map::page_size - 1U) &
                                      ~std::uint64_t{memory_map::page_size - 1U});
}

}  // namespace

memory_map::memory_map(uc_engine* engine, bus_client& client)
    : engine_{engine},
      client_{client},
      flash_(flash_size, 0xFF),
      flash_access_(flash_size / page_size, UC_PROT_READ | UC_PROT_EXEC) {
    // Erased flash reads all ones.
    constexpr std::uint32_t read_execute = UC_PROT_READ | UC_PROT_EXEC;
    check_cpu_model(uc_mem_map_ptr(engine_, flash_base, flash_size, read_execute, flash_.data()),
                    "flash");
    check_cpu_model(uc_mem_map_ptr(engine_, 0, flash_size, read_execute, flash_.data()),
                    "flash alias");
}

memory_map::~memory_map() = default;

void memory_map::add_ram(std::uint32_t base, std::uint32_t size, bool masters) {
    // RAM on the bus matrix takes fetches too; CCM, on the core's data bus alone, does not
    // (RM0090 2.1, Figure 1).
    const std::uint32_t access = masters ? UC_PROT_ALL : UC_PROT_READ | UC_PROT_WRITE;
    auto area = std::make_unique<ram_area>(
        ram_area{base, std::vector<std::uint8_t>(size), masters,
                 std::vector<std::uint8_t>(size / page_size, static_cast<std::uint8_t>(access))});
    check_cpu_model(uc_mem_map_ptr(engine_, base, size, access, area->bytes.data()), "RAM");
    ram_.push_back(std::move(area));
}

std::span<std::uint8_t> memory_map::add_rom(std::uint32_t base, std::uint32_t size) {
    auto area = std::make_unique<rom_area>(rom_area{base, std::vector<std::uint8_t>(size, 0xFF)});
    check_cpu_model(
        uc_mem_map_ptr(engine_, base, size, UC_PROT_READ | UC_PROT_EXEC, area->bytes.data()),
        "read-only memory");
    roms_.push_back(std::move(area));
    return roms_.back()->bytes;
}

bool memory_map::programmable(std::uint32_t address, std::uint32_t length) const {
    const std::uint64_t end = std::uint64_t{address} + length;
    const bool in_alias = end <= flash_size;
    const bool in_flash = address >= flash_base && end <= std::uint64_t{flash_base} + flash_size;
    const bool in_otp = address >= otp_base && end <= std::uint64_t{otp_base} + otp_size;
    return in_alias || in_flash || in_otp;
}

std::uint8_t* memory_map::nonvolatile(std::uint32_t address, std::uint32_t length) {
    const std::uint64_t end = std::uint64_t{address} + length;
    if (end <= flash_size) {
        return flash_.data() + address;
    }
    if (address >= flash_base && end <= std::uint64_t{flash_base} + flash_size) {
        return flash_.data() + (address - flash_base);
    }
    for (const auto& area : roms_) {
        if (address >= area->base && end <= area->base + std::uint64_t{area->bytes.size()}) {
            return area->bytes.data() + (address - area->base);
        }
    }
    return nullptr;
}

memory_map::ram_area* memory_map::area_of(std::uint32_t address, std::uint32_t length) {
    for (const auto& area : ram_) {
        const std::uint64_t end = std::uint64_t{address} + length;
        if (address >= area->base && end <= area->base + std::uint64_t{area->bytes.size()}) {
            return area.get();
        }
    }
    return nullptr;
}

std::uint8_t* memory_map::ram(std::uint32_t address, std::uint32_t length) {
    ram_area* area = area_of(address, length);
    return area != nullptr ? area->bytes.data() + (address - area->base) : nullptr;
}

std::vector<memory_map::code_area> memory_map::code_areas() const {
    std::vector<code_area> areas{{0, flash_size}, {flash_base, flash_size}};
    for (const auto& r : roms_) {
        areas.push_back({r->base, static_cast<std::uint32_t>(r->bytes.size())});
    }
    for (const auto& r : ram_) {
        if (r->masters) {
            areas.push_back({r->base, static_cast<std::uint32_t>(r->bytes.size())});
        }
    }
    return areas;
}

std::uint8_t* memory_map::master_writable(std::uint32_t address, std::uint32_t length) {
    ram_area* area = area_of(address, length);
    return area != nullptr && area->masters ? area->bytes.data() + (address - area->base) : nullptr;
}

const std::uint8_t* memory_map::master_readable(std::uint32_t address, std::uint32_t length) {
    if (address >= flash_base && std::uint64_t{address} + length <= flash_base + flash_size) {
        return flash_.data() + (address - flash_base);
    }
    return master_writable(address, length);
}

void memory_map::set_access(std::uint32_t first, std::uint32_t length, std::uint32_t access) {
    std::uint8_t* pages = nullptr;
    if (first - flash_base < flash_size && length <= flash_size - (first - flash_base)) {
        pages = &flash_access_[(first - flash_base) / page_size];
    } else if (ram_area* area = area_of(first, length)) {
        pages = &area->access[(first - area->base) / page_size];
    }
    const std::uint32_t count = length / page_size;
    if (pages == nullptr || count == 0 ||
        std::all_of(pages, pages + count, [access](std::uint8_t a) { return a == access; })) {
        return;
    }
    check_cpu_model(uc_mem_protect(engine_, first, std::uint64_t{count} * page_size, access),
                    "memory protection");
    std::fill(pages, pages + count, static_cast<std::uint8_t>(access));
}

std::uint32_t memory_map::access(std::uint32_t address) const {
    if (address - flash_base < flash_size) {
        return flash_access_[(address - flash_base) / page_size];
    }
    for (const auto& area : ram_) {
        if (address - area->base < area->bytes.size()) {
            return area->access[(address - area->base) / page_size];
        }
    }
    return UC_PROT_NONE;
}

std::span<std::uint8_t> memory_map::memory_from(std::uint32_t address) {
    const std::uint32_t in_flash = address < flash_size ? address : address - flash_base;
    if (in_flash < flash_size) {
        return std::span<std::uint8_t>{flash_}.subspan(in_flash);
    }
    for (const auto& area : ram_) {
        if (address - area->base < area->bytes.size()) {
            return std::span<std::uint8_t>{area->bytes}.subspan(address - area->base);
        }
    }
    for (const auto& area : roms_) {
        if (address - area->base < area->bytes.size()) {
            return std::span<std::uint8_t>{area->bytes}.subspan(address - area->base);
        }
    }
    return {};
}

memory_map::block* memory_map::register_block(std::uint32_t address) {
    for (const auto& r : regions_) {
        if (r->mapped && address - r->base < r->size) {
            return block_at(*r, address);
        }
    }
    return nullptr;
}

namespace {

// The widest aligned access at address that the bytes left allow: 4, 2 or 1.
unsigned debug_access_size(std::uint32_t address, std::size_t left) {
    if (address % 4 == 0 && left >= 4) {
        return 4;
    }
    return address % 2 == 0 && left >= 2 ? 2 : 1;
}

}  // namespace

bool memory_map::is_unclocked(std::uint32_t address) const {
    return !withdrawn_ && std::any_of(blocks_.begin(), blocks_.end(), [address](const auto& b) {
        return address - b->base < b->size && !b->is_clocked();
    });
}

template <typename MemoryPart, typename RegisterPart, typename UnclockedPart>
std::size_t memory_map::debug_transfer(std::uint32_t address, std::size_t length,
                                       MemoryPart memory_part, RegisterPart register_part,
                                       UnclockedPart unclocked_part) {
    struct debugger_access {
        bool& flag;
        explicit debugger_access(bool& f) : flag{f} { flag = true; }
        ~debugger_access() { flag = false; }
        debugger_access(const debugger_access&) = delete;
        debugger_access& operator=(const debugger_access&) = delete;
    } marked{debugger_accessing_};
    std::size_t done = 0;
    // The address space ends at 0xFFFF'FFFF: nothing wraps round to 0.
    while (done < length && done <= 0xFFFF'FFFFU - address) {
        const auto at = static_cast<std::uint32_t>(address + done);
        const std::size_t left = length - done;
        if (const std::size_t n = memory_part(at, done, left); n != 0) {
            done += n;
            continue;
        }
        block* b = register_block(at);
        if (b == nullptr && is_unclocked(at)) {
            // A block whose clock is off answers the debug port's AHB access without its
            // registers: a read gives 0, a write does nothing (the bus matrix errs only where
            // no slave is).
            const unsigned size = debug_access_size(at, left);
            unclocked_part(at, done, size);
            done += size;
            continue;
        }
        if (b == nullptr || !client_.before_register_access()) {
            break;
        }
        // Aligned to its size, an access never runs past the end of the address space.
        const unsigned size = debug_access_size(at, left);
        const bool answered = register_part(*b, at, done, size);
        client_.after_register_access();
        if (!answered) {
            break;
        }
        done += size;
    }
    return done;
}

std::size_t memory_map::debug_read(std::uint32_t address, std::span<std::uint8_t> bytes) {
    return debug_transfer(
        address, bytes.size(),
        [this, bytes](std::uint32_t at, std::size_t done, std::size_t left) {
            const std::span<std::uint8_t> memory = memory_from(at);
            const std::size_t n = std::min(left, memory.size());
            std::copy_n(memory.begin(), n, bytes.begin() + static_cast<std::ptrdiff_t>(done));
            return n;
        },
        [bytes](block& b, std::uint32_t at, std::size_t done, unsigned size) {
            const std::uint32_t value = b.model->read(at - b.base, size);
            for (unsigned k = 0; k < size; ++k) {
                bytes[done + k] = static_cast<std::uint8_t>(value >> (8 * k));
            }
            return true;
        },
        [bytes](std::uint32_t, std::size_t done, unsigned size) {
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), size, 0);
        });
}

std::size_t memory_map::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes) {
    return debug_transfer(
        address, bytes.size(),
        [this, bytes](std::uint32_t at, std::size_t done, std::size_t left) -> std::size_t {
            if (programmable(at, 1)) {
                if (programming_ == nullptr) {
                    return 0;  // nothing programs flash: the image stays as loaded
                }
                // One aligned access, as the debug port makes it.
                const unsigned size = debug_access_size(at, left);
                if (!programmable(at, size)) {
                    return 0;
                }
                std::uint32_t value = 0;
                for (unsigned k = 0; k < size; ++k) {
                    value |= std::uint32_t{bytes[done + k]} << (8 * k);
                }
                programming_->program(at, value, size);
                return size;
            }
            ram_area* area = area_of(at, 1);
            if (area == nullptr) {
                return 0;
            }
            const std::size_t n = std::min(left, area->bytes.size() - (at - area->base));
            std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(done), n,
                        area->bytes.begin() + (at - area->base));
            if (area->masters) {
                // Code may run from this RAM: what was translated from it is stale.
                check_cpu_model(uc_ctl_remove_cache(engine_, at, at + n), "retranslation");
            }
            return n;
        },
        [bytes](block& b, std::uint32_t at, std::size_t done, unsigned size) {
            std::uint32_t value = 0;
            for (unsigned k = 0; k < size; ++k) {
                value |= std::uint32_t{bytes[done + k]} << (8 * k);
            }
            b.model->write(at - b.base, value, size);
            return !b.model->refused_last_write();
        },
        [](std::uint32_t, std::size_t, unsigned) {});
}

bool memory_map::read_word(std::uint32_t address, std::uint32_t& value) {
    // Flash (or its alias at 0) and RAM from their host memory; only those hold vector tables
    // and stacks.
    const std::uint32_t in_flash = address < flash_size ? address : address - flash_base;
    if (in_flash <= flash_size - sizeof value) {
        std::memcpy(&value, flash_.data() + in_flash, sizeof value);
        return true;
    }
    const std::uint8_t* source = ram(address, sizeof value);
    if (source == nullptr || (access(address) & UC_PROT_READ) == 0) {
        return false;
    }
    std::memcpy(&value, source, sizeof value);
    return true;
}

bool memory_map::write_word(std::uint32_t address, std::uint32_t value) {
    // Only RAM takes the machine's own writes (stacking): flash is read-only to the core.
    std::uint8_t* target = ram(address, sizeof value);
    if (target == nullptr || (access(address) & UC_PROT_WRITE) == 0) {
        return false;
    }
    std::memcpy(target, &value, sizeof value);
    return true;
}

std::uint8_t* memory_map::accessible_ram(std::uint32_t address, std::uint32_t length,
                                         std::uint32_t wanted) {
    std::uint8_t* bytes = length == 0 ? nullptr : ram(address, length);
    if (bytes == nullptr) {
        return nullptr;
    }
    for (std::uint64_t page = page_floor(address); page < std::uint64_t{address} + length;
         page += page_size) {
        if ((access(static_cast<std::uint32_t>(page)) & wanted) == 0) {
            return nullptr;
        }
    }
    return bytes;
}

bool memory_map::read_ram_words(std::uint32_t address, std::span<std::uint32_t> values) {
    const auto length = static_cast<std::uint32_t>(values.size_bytes());
    const std::uint8_t* source = accessible_ram(address, length, UC_PROT_READ);
    if (source == nullptr) {
        return false;
    }
    std::memcpy(values.data(), source, length);
    return true;
}

bool memory_map::write_ram_words(std::uint32_t address, std::span<const std::uint32_t> values) {
    const auto length = static_cast<std::uint32_t>(values.size_bytes());
    std::uint8_t* target = accessible_ram(address, length, UC_PROT_WRITE);
    if (target == nullptr) {
        return false;
    }
    std::memcpy(target, values.data(), length);
    return true;
}

void memory_map::add_block(std::string name, std::uint32_t base, std::uint32_t size,
                           peripheral& model, std::function<bool()> clocked, bool core) {
    blocks_.push_back(
        std::make_unique<block>(block{std::move(name), base, size, &model, std::move(clocked)}));
    block* added = blocks_.back().get();
    const std::uint32_t first = page_floor(base);
    const std::uint32_t last = page_ceiling(std::uint64_t{base} + size);
    for (const auto& r : regions_) {
        if (first >= r->base && last <= r->base + r->size) {
            r->blocks.push_back(added);
            update_clocks();
            return;
        }
    }
    regions_.push_back(
        std::make_unique<region>(region{first, last - first, core, {added}, false, this}));
    update_clocks();
}

bool memory_map::wanted(const region& r) const {
    if (r.core) {
        return true;
    }
    if (withdrawn_) {
        return false;
    }
    return std::any_of(r.blocks.begin(), r.blocks.end(),
                       [](const block* b) { return b->is_clocked(); });
}

void memory_map::set_mapped(region& r, bool mapped) {
    if (mapped == r.mapped) {
        return;
    }
    if (mapped) {
        check_cpu_model(uc_mmio_map(engine_, r.base, r.size, read_register, &r, write_register, &r),
                        "register block");
    } else {
        check_cpu_model(uc_mem_unmap(engine_, r.base, r.size), "register block");
    }
    r.mapped = mapped;
}

void memory_map::update_clocks() {
    for (const auto& r : regions_) {
        set_mapped(*r, wanted(*r));
    }
}

void memory_map::withdraw_peripherals() {
    withdrawn_ = true;
    update_clocks();
}

void memory_map::restore_peripherals() {
    withdrawn_ = false;
    update_clocks();
}

std::string memory_map::block_name(std::uint32_t address) const {
    for (const auto& b : blocks_) {
        if (address >= b->base && address - b->base < b->size) {
            return b->name;
        }
    }
    return {};
}

memory_map::block* memory_map::block_at(region& r, std::uint32_t address) {
    for (block* b : r.blocks) {
        if (address >= b->base && address - b->base < b->size) {
            return b->is_clocked() ? b : nullptr;
        }
    }
    return nullptr;
}

// The register callbacks run inside the CPU model's C code, which no exception may cross.
std::uint64_t memory_map::read_register(uc_engine*, std::uint64_t offset, unsigned size,
                                        void* user) {
    region& r = *static_cast<region*>(user);
    const auto address = static_cast<std::uint32_t>(r.base + offset);
    bus_client& client = r.owner->client_;
    std::uint32_t value = 0;
    client.guarded([&] {
        block* b = r.owner->block_at(r, address);
        if (b == nullptr) {
            client.unanswered_access(address, false);
            return;
        }
        if (!client.before_register_access()) {
            return;
        }
        value = b->model->read(address - b->base, size);
        client.after_register_access();
    });
    return value;
}

void memory_map::write_register(uc_engine*, std::uint64_t offset, unsigned size,
                                std::uint64_t value, void* user) {
    region& r = *static_cast<region*>(user);
    const auto address = static_cast<std::uint32_t>(r.base + offset);
    bus_client& client = r.owner->client_;
    client.guarded([&] {
        block* b = r.owner->block_at(r, address);
        if (b == nullptr) {
            client.unanswered_access(address, true);
            return;
        }
        if (!client.before_register_access()) {
            return;
        }
        b->model->write(address - b->base, static_cast<std::uint32_t>(value), size);
        if (b->model->refused_last_write()) {
            client.unanswered_access(address, true);
        }
        client.after_register_access();
    });
}

}  // namespace emu
