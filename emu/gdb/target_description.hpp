#pragma once
// What gdb is told of the Cortex-M4F's registers (gdb's manual, "Target Descriptions" and "ARM
// Features"): the M-profile core registers, the system registers, and the FPv4-SP's sixteen
// double registers (gdb shows s0..s31 as their halves) with FPSCR. Each register's number here
// is its number in the remote protocol and its place in a 'g' packet.
#include <cstddef>
#include <span>
#include <string>

namespace emu::gdb {

enum class register_file { core, system, floating_point };

struct register_info {
    const char* name;
    unsigned bits;  // 32 or 64
    const char* type;
    register_file file;
};

std::span<const register_info> registers();
// The PC's number, which a resumption at an address writes.
inline constexpr std::size_t pc_number = 15;
// The size of all registers in a 'g' packet's order, in bytes.
std::size_t all_registers_bytes();
// The description gdb reads as target.xml.
const std::string& target_xml();

}  // namespace emu::gdb
