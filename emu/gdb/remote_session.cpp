#include "gdb/remote_session.hpp"

#include <algorithm>
#include <optional>

#include "gdb/hex.hpp"
#include "gdb/packets.hpp"
#include "gdb/target_description.hpp"

namespace emu::gdb {

namespace {

const std::string ok = "OK";
const std::string malformed = "E01";
const std::string unreachable = "E14";  // EFAULT: no memory there

// The most a memory read returns in one reply: two hex digits a byte, within the packet size.
constexpr std::size_t max_read = 0x1000;

// A number in hex digits alone, at most `digits` of them.
std::optional<std::uint64_t> parse_hex(std::string_view text, std::size_t digits = 8) {
    if (text.empty() || text.size() > digits) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const std::optional<std::uint8_t> digit = hex_digit_value(c);
        if (!digit) {
            return std::nullopt;
        }
        value = value << 4 | *digit;
    }
    return value;
}

// Hex text to bytes; nullopt unless it is whole hex pairs.
std::optional<std::string> hex_to_bytes(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t k = 0; k < hex.size(); k += 2) {
        const std::optional<std::uint64_t> byte = parse_hex(hex.substr(k, 2), 2);
        if (!byte) {
            return std::nullopt;
        }
        bytes += static_cast<char>(*byte);
    }
    return bytes;
}

void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        out += hex_digits[b >> 4];
        out += hex_digits[b & 0xFU];
    }
}

std::string text_to_hex(std::string_view text) {
    std::string hex;
    append_hex(hex, std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return hex;
}

// A register's value as the packets carry it: its bytes, least significant first.
void append_register(std::string& out, std::uint64_t value, unsigned bits) {
    std::uint8_t bytes[8] = {};
    for (unsigned k = 0; k < bits / 8; ++k) {
        bytes[k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    append_hex(out, std::span{bytes, bits / 8});
}

std::optional<std::uint64_t> parse_register(std::string_view hex, unsigned bits) {
    if (hex.size() != bits / 4) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < bits / 8; ++k) {
        const std::optional<std::uint64_t> byte = parse_hex(hex.substr(2 * k, 2), 2);
        if (!byte) {
            return std::nullopt;
        }
        value |= *byte << (8 * k);
    }
    return value;
}

// "ADDR,LENGTH" (followed by anything from `end` on).
struct range {
    std::uint32_t address;
    std::uint32_t length;
};
std::optional<range> parse_range(std::string_view text) {
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> address = parse_hex(text.substr(0, comma));
    const std::optional<std::uint64_t> length = parse_hex(text.substr(comma + 1));
    if (!address || !length) {
        return std::nullopt;
    }
    return range{static_cast<std::uint32_t>(*address), static_cast<std::uint32_t>(*length)};
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

remote_session::outcome remote_session::handle(std::string_view packet) {
    if (packet.empty()) {
        return {{""}};
    }
    const std::string_view rest = packet.substr(1);
    switch (packet[0]) {
        case '?':
            return {{stop_reply(last_stop_)}};
        case 'g':
            return {{read_registers()}};
        case 'G':
            return {{write_registers(rest)}};
        case 'p': {
            const std::optional<std::uint64_t> n = parse_hex(rest);
            if (!n || *n >= registers().size()) {
                return {{malformed}};
            }
            std::string value;
            append_register(value, target_.read_register(*n), registers()[*n].bits);
            return {{value}};
        }
        case 'P': {
            const auto equals = rest.find('=');
            const std::optional<std::uint64_t> n = parse_hex(rest.substr(0, equals));
            if (equals == std::string_view::npos || !n || *n >= registers().size()) {
                return {{malformed}};
            }
            const std::optional<std::uint64_t> value =
                parse_register(rest.substr(equals + 1), registers()[*n].bits);
            if (!value) {
                return {{malformed}};
            }
            target_.write_register(*n, *value);
            return {{ok}};
        }
        case 'm':
            return {{read_memory(rest)}};
        case 'M':
            return {{write_memory(rest, false)}};
        case 'X':
            return {{write_memory(rest, true)}};
        case 'c':
        case 'C':
        case 's':
        case 'S':
            return resumption(packet);
        case 'D':
            return {{ok}, next_step::detach};
        case 'k':
            return {{}, next_step::kill};
        case 'H':  // the thread for what follows: there is one
        case 'T':  // whether a thread is alive: it is
            return {{ok}};
        case 'Z':
        case 'z':
            return breakpoint_or_watchpoint(packet);
        case 'q':
        case 'Q':
        case 'v':
            return query(packet);
        default:
            return {{""}};
    }
}

std::string remote_session::stop_reply(const stop_reason& stop) {
    last_stop_ = stop;
    switch (stop.what) {
        case stop_reason::kind::halted:
            return "S05";
        case stop_reason::kind::interrupted:
            return "T02";
        case stop_reason::kind::locked_up:
            return "T0b";
        case stop_reason::kind::step:
            return "T05";
        case stop_reason::kind::breakpoint: {
            const bool hardware = hardware_breakpoints_.count(stop.address) != 0;
            if (hardware && gdb_knows_hwbreak_) {
                return "T05hwbreak:;";
            }
            return !hardware && gdb_knows_swbreak_ ? "T05swbreak:;" : "T05";
        }
        case stop_reason::kind::watchpoint: {
            const char* kind = stop.watch == watch_kind::write  ? "watch"
                               : stop.watch == watch_kind::read ? "rwatch"
                                                                : "awatch";
            return std::string{"T05"} + kind + ":" + to_hex(stop.address, 8) + ";";
        }
        case stop_reason::kind::exited: {
            const auto code = static_cast<unsigned>(stop.exit_status) & 0xFFU;
            std::string status{"W"};  // appended, not "W" + ..., for GCC 12's -Wrestrict
            status += to_hex(code, 2);
            return status;
        }
    }
    return "S05";
}

remote_session::outcome remote_session::resumption(std::string_view packet) {
    // c [ADDR], s [ADDR], C SIG[;ADDR], S SIG[;ADDR]: the signal means nothing to this target.
    const bool step = packet[0] == 's' || packet[0] == 'S';
    std::string_view address = packet.substr(1);
    if (packet[0] == 'C' || packet[0] == 'S') {
        const auto semicolon = address.find(';');
        if (!parse_hex(address.substr(0, semicolon), 2)) {
            return {{malformed}};
        }
        address = semicolon == std::string_view::npos ? std::string_view{}
                                                      : address.substr(semicolon + 1);
    }
    if (!address.empty()) {
        const std::optional<std::uint64_t> pc = parse_hex(address);
        if (!pc) {
            return {{malformed}};
        }
        target_.write_register(pc_number, *pc);
    }
    if (!step) {
        return {{}, next_step::resume};
    }
    const stop_reason stop = target_.step();
    return {{stop_reply(stop)},
            stop.what == stop_reason::kind::exited ? next_step::ended : next_step::reply};
}

remote_session::outcome remote_session::breakpoint_or_watchpoint(std::string_view packet) {
    // Z TYPE,ADDR,KIND (and conditions after a ';', which this side never asked for).
    const bool insert = packet[0] == 'Z';
    std::string_view arguments = packet.substr(1);
    arguments = arguments.substr(0, arguments.find(';'));
    if (arguments.size() < 2 || arguments[1] != ',') {
        return {{malformed}};
    }
    const char type = arguments[0];
    const std::optional<range> r = parse_range(arguments.substr(2));
    if (!r) {
        return {{malformed}};
    }
    switch (type) {
        case '0':
        case '1':
            if (insert) {
                target_.insert_breakpoint(r->address);
            } else {
                target_.remove_breakpoint(r->address);
            }
            if (type == '1' && insert) {
                hardware_breakpoints_.insert(r->address & ~1U);
            } else if (!insert) {
                hardware_breakpoints_.erase(r->address & ~1U);
            }
            return {{ok}};
        case '2':
        case '3':
        case '4': {
            const watch_kind kind = type == '2'   ? watch_kind::write
                                    : type == '3' ? watch_kind::read
                                                  : watch_kind::access;
            if (insert) {
                target_.insert_watchpoint(r->address, r->length, kind);
            } else {
                target_.remove_watchpoint(r->address, r->length, kind);
            }
            return {{ok}};
        }
        default:
            return {{""}};  // a kind this side lacks
    }
}

remote_session::outcome remote_session::query(std::string_view packet) {
    if (starts_with(packet, "qSupported")) {
        const std::string_view features = packet.substr(std::string_view{"qSupported"}.size());
        gdb_knows_swbreak_ = features.find("swbreak+") != std::string_view::npos;
        gdb_knows_hwbreak_ = features.find("hwbreak+") != std::string_view::npos;
        std::string supported = "PacketSize=" + to_hex(max_packet) +
                                ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;"
                                "vContSupported+";
        if (!target_.memory_map().empty()) {
            supported += ";qXfer:memory-map:read+";
        }
        return {{supported}};
    }
    if (packet == "QStartNoAckMode") {
        return {{ok}, next_step::reply, true};
    }
    for (const bool features : {true, false}) {
        // qXfer:OBJECT:read:ANNEX:OFFSET,LENGTH: 'm' and a part, or 'l' and the last. The
        // features' annex is target.xml, the memory map's empty.
        const std::string_view prefix =
            features ? "qXfer:features:read:" : "qXfer:memory-map:read:";
        if (!starts_with(packet, prefix)) {
            continue;
        }
        const std::string_view rest = packet.substr(prefix.size());
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return {{malformed}};
        }
        const std::string document = features ? target_xml() : target_.memory_map();
        if (rest.substr(0, colon) != (features ? "target.xml" : "") || document.empty()) {
            return {{"E00"}};
        }
        const std::optional<range> r = parse_range(rest.substr(colon + 1));
        if (!r) {
            return {{malformed}};
        }
        const std::size_t offset = std::min<std::size_t>(r->address, document.size());
        const std::size_t length = std::min<std::size_t>(r->length, document.size() - offset);
        const bool last = offset + length >= document.size();
        std::string part{last ? "l" : "m"};
        part += std::string_view{document}.substr(offset, length);
        return {{part}};
    }
    if (starts_with(packet, "vFlash")) {
        return {{flash(packet)}};
    }
    if (starts_with(packet, "qRcmd,")) {
        outcome result;
        const std::string reply = monitor(packet.substr(6), result.replies);
        result.replies.push_back(reply);
        return result;
    }
    if (packet == "vCont?") {
        return {{"vCont;c;C;s;S"}};
    }
    if (starts_with(packet, "vCont;")) {
        // The first action is this target's, its only thread's: c, C SIG, s or S SIG.
        std::string_view action = packet.substr(6);
        action = action.substr(0, std::min(action.find(';'), action.find(':')));
        const bool plain = action == "c" || action == "s";
        const bool with_signal = action.size() == 3 && (action[0] == 'C' || action[0] == 'S');
        if (!plain && !with_signal) {
            return {{malformed}};
        }
        return resumption(action);
    }
    if (starts_with(packet, "vKill")) {
        return {{ok}, next_step::kill};
    }
    if (packet == "qC") {
        return {{"QC1"}};
    }
    if (packet == "qfThreadInfo") {
        return {{"m1"}};
    }
    if (packet == "qsThreadInfo") {
        return {{"l"}};
    }
    if (starts_with(packet, "qAttached")) {
        return {{"0"}};  // the run belongs to this side: quitting gdb ends it
    }
    if (packet == "qOffsets") {
        return {{"Text=0;Data=0;Bss=0"}};  // the image runs where it was linked
    }
    if (starts_with(packet, "qSymbol")) {
        return {{ok}};  // no symbols wanted
    }
    return {{""}};
}

std::string remote_session::flash(std::string_view packet) {
    // vFlashErase:ADDR,LENGTH, vFlashWrite:ADDR:BINARY, vFlashDone. A refusal is "E." and its
    // reason (gdb's manual, "Standard Replies").
    std::string why;
    if (starts_with(packet, "vFlashErase:")) {
        const std::optional<range> r = parse_range(packet.substr(12));
        if (!r) {
            return malformed;
        }
        why = target_.flash_erase(r->address, r->length);
    } else if (starts_with(packet, "vFlashWrite:")) {
        const std::string_view rest = packet.substr(12);
        const auto colon = rest.find(':');
        const std::optional<std::uint64_t> address =
            colon == std::string_view::npos ? std::nullopt : parse_hex(rest.substr(0, colon));
        if (!address) {
            return malformed;
        }
        const std::string_view data = rest.substr(colon + 1);
        why = target_.flash_write(
            static_cast<std::uint32_t>(*address),
            std::span{reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    } else if (packet == "vFlashDone") {
        why = target_.flash_done();
    } else {
        return "";
    }
    return why.empty() ? ok : "E." + why;
}

std::string remote_session::read_registers() {
    std::string hex;
    hex.reserve(2 * all_registers_bytes());
    for (std::size_t n = 0; n < registers().size(); ++n) {
        append_register(hex, target_.read_register(n), registers()[n].bits);
    }
    return hex;
}

std::string remote_session::write_registers(std::string_view hex) {
    if (hex.size() != 2 * all_registers_bytes()) {
        return malformed;
    }
    std::vector<std::uint64_t> values;
    std::size_t at = 0;
    for (const register_info& r : registers()) {
        const std::optional<std::uint64_t> value =
            parse_register(hex.substr(at, r.bits / 4), r.bits);
        if (!value) {
            return malformed;
        }
        values.push_back(*value);
        at += r.bits / 4;
    }
    for (std::size_t n = 0; n < values.size(); ++n) {
        target_.write_register(n, values[n]);
    }
    return ok;
}

std::string remote_session::read_memory(std::string_view arguments) {
    const std::optional<range> r = parse_range(arguments);
    if (!r) {
        return malformed;
    }
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(r->length, max_read));
    const std::size_t done = target_.read_memory(r->address, bytes);
    if (done == 0 && !bytes.empty()) {
        return unreachable;
    }
    std::string hex;
    append_hex(hex, std::span{bytes}.first(done));
    return hex;
}

std::string remote_session::write_memory(std::string_view arguments, bool binary) {
    // M ADDR,LENGTH:HEX or X ADDR,LENGTH:BINARY (X with length 0 asks whether X is understood).
    const auto colon = arguments.find(':');
    const std::optional<range> r =
        colon == std::string_view::npos ? std::nullopt : parse_range(arguments.substr(0, colon));
    if (!r) {
        return malformed;
    }
    const std::string_view data = arguments.substr(colon + 1);
    const std::optional<std::string> bytes =
        binary ? std::optional<std::string>{std::string{data}} : hex_to_bytes(data);
    if (!bytes || bytes->size() != r->length) {
        return malformed;
    }
    const std::span<const std::uint8_t> span{reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                             bytes->size()};
    return target_.write_memory(r->address, span) == span.size() ? ok : unreachable;
}

std::string remote_session::monitor(std::string_view hex, std::vector<std::string>& output) {
    const std::optional<std::string> command = hex_to_bytes(hex);
    if (!command) {
        return malformed;
    }
    const std::string text = target_.monitor(*command);
    if (!text.empty()) {
        std::string console{"O"};  // "O" + hex, written so for GCC 12's -Wrestrict
        console += text_to_hex(text);
        output.push_back(std::move(console));
    }
    return ok;
}

}  // namespace emu::gdb
