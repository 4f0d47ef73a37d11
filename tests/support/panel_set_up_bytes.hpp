// What the ILI9341 must be sent for RGB input, written out here apart from the firmware's own
// table so that a test compares the two: the commands in order, each with its data bytes, in
// three parts split by the waits after the first memory write and after sleep out.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

struct panel_command {
    std::uint8_t code;
    std::vector<std::uint8_t> data;
};

inline const std::vector<panel_command> panel_before_first_wait{
    {0xCA, {0xC3, 0x08, 0x50}},
    {0xCF, {0x00, 0xC1, 0x30}},
    {0xED, {0x64, 0x03, 0x12, 0x81}},
    {0xE8, {0x85, 0x00, 0x78}},
    {0xCB, {0x39, 0x2C, 0x00, 0x34, 0x02}},
    {0xF7, {0x20}},
    {0xEA, {0x00, 0x00}},
    {0xB1, {0x00, 0x1B}},
    {0xB6, {0x0A, 0xA2}},
    {0xC0, {0x10}},
    {0xC1, {0x10}},
    {0xC5, {0x45, 0x15}},
    {0xC7, {0x90}},
    {0x36, {0xC8}},
    {0xF2, {0x00}},
    {0xB0, {0xC2}},
    {0xB6, {0x0A, 0xA7, 0x27, 0x04}},
    {0x2A, {0x00, 0x00, 0x00, 0xEF}},
    {0x2B, {0x00, 0x00, 0x01, 0x3F}},
    {0xF6, {0x01, 0x00, 0x06}},
    {0x2C, {}},
};

inline const std::vector<panel_command> panel_before_second_wait{
    {0x26, {0x01}},
    {0xE0,
     {0x0F, 0x29, 0x24, 0x0C, 0x0E, 0x09, 0x4E, 0x78, 0x3C, 0x09, 0x13, 0x05, 0x17, 0x11, 0x00}},
    {0xE1,
     {0x00, 0x16, 0x1B, 0x04, 0x11, 0x07, 0x31, 0x33, 0x42, 0x05, 0x0C, 0x0A, 0x28, 0x2F, 0x0F}},
    {0x11, {}},
};

inline const std::vector<panel_command> panel_after_second_wait{{0x29, {}}, {0x2C, {}}};

// One byte on the panel's line: a command's code (D/CX low) or one of its data bytes (high).
struct panel_set_up_byte {
    std::uint8_t value;
    bool data;
};

// The whole set-up as the panel takes it, byte by byte: the three parts in order, each
// command's code then its data.
inline std::vector<panel_set_up_byte> panel_set_up_sequence() {
    std::vector<panel_set_up_byte> out;
    for (const auto* part :
         {&panel_before_first_wait, &panel_before_second_wait, &panel_after_second_wait}) {
        for (const panel_command& c : *part) {
            out.push_back({c.code, false});
            for (const std::uint8_t d : c.data) {
                out.push_back({d, true});
            }
        }
    }
    return out;
}

}  // namespace test_support
