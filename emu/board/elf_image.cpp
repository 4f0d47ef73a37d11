/*
 * Reads a 32-bit ARM ELF file into plain copies of its loadable segments and named symbols, so
 * that nothing depends on libelf or the file afterwards. load does all the reading and reports
 * failure through its error string; find then looks up addresses by raw or demangled name.
 */
#include "board/elf_image.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace emu {

namespace {

// The demangler returns a malloc'd buffer, hence std::free as the deleter. Names it rejects, such
// as plain C symbols, come back unchanged.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> out{
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free};
    return status == 0 && out ? std::string{out.get()} : std::string{name};
}

struct elf_closer {
    void operator()(Elf* e) const { elf_end(e); }
};

}  // namespace

std::optional<elf_image> elf_image::load(const std::string& path, std::string& error) {
    // libelf requires this call before any other, to agree on the ELF version.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        error = "libelf is unusable";
        return std::nullopt;
    }
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        error = "cannot read image '" + path + "'";
        return std::nullopt;
    }
    std::unique_ptr<Elf, elf_closer> elf{elf_begin(fd, ELF_C_READ, nullptr)};
    // Ends the libelf handle before closing the descriptor it reads from, and gives each later
    // failure the same clean-up.
    const auto fail = [&](const std::string& why) {
        error = "image '" + path + "': " + why;
        elf.reset();
        ::close(fd);
        return std::nullopt;
    };
    GElf_Ehdr header{};
    // elf_begin may have returned null, so that is tested first and the other calls are then
    // skipped.
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF || gelf_getehdr(elf.get(), &header) == nullptr) {
        return fail("not an ELF file");
    }
    if (header.e_machine != EM_ARM || header.e_ident[EI_CLASS] != ELFCLASS32) {
        return fail("not a 32-bit ARM image");
    }
    elf_image image;
    std::size_t count = 0;
    if (elf_getphdrnum(elf.get(), &count) != 0) {
        return fail("no program headers");
    }
    for (std::size_t k = 0; k < count; ++k) {
        GElf_Phdr segment{};
        if (gelf_getphdr(elf.get(), static_cast<int>(k), &segment) == nullptr) {
            return fail("bad program header");
        }
        // A segment with no bytes in the file, such as one holding only .bss, has nothing to copy.
        if (segment.p_type != PT_LOAD || segment.p_filesz == 0) {
            continue;
        }
        Elf_Data* data = elf_getdata_rawchunk(elf.get(), static_cast<off_t>(segment.p_offset),
                                              segment.p_filesz, ELF_T_BYTE);
        if (data == nullptr) {
            return fail("segment beyond the end of the file");
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data->d_buf);
        // By the load address: .data's initial values sit in flash; the image copies them.
        image.segments_.push_back({static_cast<std::uint32_t>(segment.p_paddr),
                                   std::vector<std::uint8_t>(bytes, bytes + data->d_size)});
    }
    for (Elf_Scn* section = elf_nextscn(elf.get(), nullptr); section != nullptr;
         section = elf_nextscn(elf.get(), section)) {
        GElf_Shdr section_header{};
        if (gelf_getshdr(section, &section_header) == nullptr ||
            section_header.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data* data = elf_getdata(section, nullptr);
        // A zero entry size would divide by zero, so such a table counts as empty. With 16-byte
        // entries, 1600 bytes hold 100 symbols.
        const std::size_t symbols =
            section_header.sh_entsize == 0 ? 0 : section_header.sh_size / section_header.sh_entsize;
        for (std::size_t k = 0; data != nullptr && k < symbols; ++k) {
            GElf_Sym symbol{};
            if (gelf_getsym(data, static_cast<int>(k), &symbol) == nullptr) {
                continue;
            }
            const char* name = elf_strptr(elf.get(), section_header.sh_link, symbol.st_name);
            if (name == nullptr || *name == '\0') {
                continue;
            }
            image.symbols_.push_back({name, demangle(name),
                                      static_cast<std::uint32_t>(symbol.st_value),
                                      static_cast<std::uint32_t>(symbol.st_size)});
        }
    }
    // Bytes and names have been copied into image by now; libelf's own buffers end here.
    elf.reset();
    ::close(fd);
    if (image.segments_.empty()) {
        error = "image '" + path + "' has nothing to load";
        return std::nullopt;
    }
    return image;
}

// A name without parameters matches up to the opening bracket: "kernel::delay_until" finds
// "kernel::delay_until(unsigned long long)" but not "kernel::delay_until_next()". Among overloads
// the first in the symbol table wins. The pointer refers into symbols_ and is valid no longer than
// the image.
const image_symbol* elf_image::find(const std::string& name) const {
    for (const image_symbol& s : symbols_) {
        if (s.name == name || s.demangled == name ||
            (s.demangled.size() > name.size() && s.demangled.compare(0, name.size(), name) == 0 &&
             s.demangled[name.size()] == '(')) {
            return &s;
        }
    }
    return nullptr;
}

}  // namespace emu
