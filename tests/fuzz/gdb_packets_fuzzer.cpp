// gdb's packet framing on any bytes from a client, fed in pieces of a size the first byte
// chooses: every packet taken is within the advertised size, and framed again it reads back the
// same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gdb/packets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 16U + 1U;
    const std::string_view bytes{reinterpret_cast<const char*>(data) + 1, size - 1};
    emu::gdb::packet_reader reader;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        reader.feed(bytes.substr(at, piece));
        while (const auto item = reader.next()) {
            if (item->what != emu::gdb::packet_reader::item::kind::packet) {
                continue;
            }
            if (item->payload.size() > emu::gdb::max_packet) {
                std::abort();
            }
            // Framed again it may need more escapes than it came with: only what still fits.
            const std::string framed = emu::gdb::frame(item->payload);
            if (framed.size() - 3 > emu::gdb::max_packet) {
                continue;
            }
            emu::gdb::packet_reader again;
            again.feed(framed);
            const auto echoed = again.next();
            if (!echoed || echoed->what != emu::gdb::packet_reader::item::kind::packet ||
                echoed->payload != item->payload) {
                std::abort();
            }
        }
    }
    return 0;
}
