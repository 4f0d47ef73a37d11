#include "gdb/target_description.hpp"

#include <array>
#include <string_view>

namespace emu::gdb {

namespace {

constexpr std::array<register_info, 40> table{{
    {"r0", 32, "int", register_file::core},
    {"r1", 32, "int", register_file::core},
    {"r2", 32, "int", register_file::core},
    {"r3", 32, "int", register_file::core},
    {"r4", 32, "int", register_file::core},
    {"r5", 32, "int", register_file::core},
    {"r6", 32, "int", register_file::core},
    {"r7", 32, "int", register_file::core},
    {"r8", 32, "int", register_file::core},
    {"r9", 32, "int", register_file::core},
    {"r10", 32, "int", register_file::core},
    {"r11", 32, "int", register_file::core},
    {"r12", 32, "int", register_file::core},
    {"sp", 32, "data_ptr", register_file::core},
    {"lr", 32, "int", register_file::core},
    {"pc", 32, "code_ptr", register_file::core},
    {"xpsr", 32, "int", register_file::core},
    {"msp", 32, "data_ptr", register_file::system},
    {"psp", 32, "data_ptr", register_file::system},
    {"primask", 32, "int", register_file::system},
    {"basepri", 32, "int", register_file::system},
    {"faultmask", 32, "int", register_file::system},
    {"control", 32, "int", register_file::system},
    {"d0", 64, "ieee_double", register_file::floating_point},
    {"d1", 64, "ieee_double", register_file::floating_point},
    {"d2", 64, "ieee_double", register_file::floating_point},
    {"d3", 64, "ieee_double", register_file::floating_point},
    {"d4", 64, "ieee_double", register_file::floating_point},
    {"d5", 64, "ieee_double", register_file::floating_point},
    {"d6", 64, "ieee_double", register_file::floating_point},
    {"d7", 64, "ieee_double", register_file::floating_point},
    {"d8", 64, "ieee_double", register_file::floating_point},
    {"d9", 64, "ieee_double", register_file::floating_point},
    {"d10", 64, "ieee_double", register_file::floating_point},
    {"d11", 64, "ieee_double", register_file::floating_point},
    {"d12", 64, "ieee_double", register_file::floating_point},
    {"d13", 64, "ieee_double", register_file::floating_point},
    {"d14", 64, "ieee_double", register_file::floating_point},
    {"d15", 64, "ieee_double", register_file::floating_point},
    {"fpscr", 32, "int", register_file::floating_point},
}};
static_assert(std::string_view{table[pc_number].name} == "pc");

struct feature {
    register_file file;
    const char* name;
    const char* group;  // where "info registers" lists them: general, system or float
};
constexpr std::array<feature, 3> features{{
    {register_file::core, "org.gnu.gdb.arm.m-profile", "general"},
    {register_file::system, "org.gnu.gdb.arm.m-system", "system"},
    {register_file::floating_point, "org.gnu.gdb.arm.vfp", "float"},
}};

std::string describe() {
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "  <architecture>arm</architecture>\n";
    for (const feature& f : features) {
        xml += "  <feature name=\"";
        xml += f.name;
        xml += "\">\n";
        for (std::size_t n = 0; n < table.size(); ++n) {
            if (table[n].file != f.file) {
                continue;
            }
            xml += "    <reg name=\"" + std::string{table[n].name} + "\" bitsize=\"" +
                   std::to_string(table[n].bits) + "\" regnum=\"" + std::to_string(n) +
                   "\" type=\"" + table[n].type + "\" group=\"" + f.group + "\"/>\n";
        }
        xml += "  </feature>\n";
    }
    xml += "</target>\n";
    return xml;
}

}  // namespace

std::span<const register_info> registers() {
    return table;
}

std::size_t all_registers_bytes() {
    std::size_t bytes = 0;
    for (const register_info& r : table) {
        bytes += r.bits / 8;
    }
    return bytes;
}

const std::string& target_xml() {
    static const std::string xml = describe();
    return xml;
}

}  // namespace emu::gdb
