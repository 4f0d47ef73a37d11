// What the core's divide trap costs on the emulated board: wall time per loop pass with a
// multiply, and with a divide while CCR.DIV_0_TRP is set, caught by a code hook, or (in an IT
// block) stopped at and carried out by the core. Printed, not judged.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/machine.hpp"

namespace {

constexpr std::uint32_t flash = emu::memory_map::flash_base;
constexpr std::uint32_t code = flash + 0x400;
constexpr std::uint32_t ccr = 0xD14;
constexpr std::uint32_t div_0_trp = 1U << 4;

// Wall seconds for `passes` passes of: the operation; SUBS r3, #1; BNE back.
double seconds_for(std::initializer_list<std::uint16_t> operation, std::uint32_t passes) {
    emu::machine core;
    core.bus().add_ram(0x2000'0000, 192U << 10, true);
    std::vector<std::uint16_t> program{0x4B04 /* LDR r3, [PC, #16] */, 0x2107 /* MOVS r1, #7 */,
                                       0x2203 /* MOVS r2, #3 */};
    const auto loop = static_cast<std::uint32_t>(program.size());
    program.insert(program.end(), operation);
    const auto back = static_cast<std::uint32_t>(program.size() + 2 - loop);  // halfwords
    program.push_back(0x3B01);                                                // SUBS r3, #1
    program.push_back(static_cast<std::uint16_t>(0xD100U | ((0x100U - back - 1) & 0xFFU)));
    const std::uint32_t end = code + 2 * static_cast<std::uint32_t>(program.size());
    program.push_back(0xE7FE);  // B .
    // The literal LDR r3 reads: Align(PC, 4) + 16 from the first instruction, halfword 10.
    program.resize(10, 0xBF00);
    program.push_back(static_cast<std::uint16_t>(passes));
    program.push_back(static_cast<std::uint16_t>(passes >> 16));
    std::uint8_t* bytes = core.bus().flash().data();
    const std::uint32_t words[] = {0x2000'8000, code | 1U};
    std::memcpy(bytes, words, sizeof words);
    std::memcpy(bytes + (code - flash), program.data(), program.size() * 2);

    core.watch_address(end, [&core] { core.stop(); });
    core.power_up();
    core.scs().write(ccr, core.scs().read(ccr, 4) | div_0_trp, 4);
    const auto start = std::chrono::steady_clock::now();
    core.run_until(emu::milliseconds(100'000));
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    return wall.count();
}

}  // namespace

int main() {
    constexpr std::uint32_t passes = 2'000'000;
    constexpr std::uint32_t stopped_passes = 20'000;
    const double multiply = seconds_for({0xFB01, 0xF002} /* MUL r0, r1, r2 */, passes);
    const double hooked = seconds_for({0xFBB1, 0xF0F2} /* UDIV r0, r1, r2 */, passes);
    const double stopped = seconds_for({0xBFE8 /* IT AL */, 0xFBB1, 0xF0F2}, stopped_passes);
    const double ns = 1e9;
    std::printf(
        "divide trap: a pass with MUL %.1f ns, with UDIV (DIV_0_TRP set, a hook) %.1f ns, with "
        "UDIV in an IT block (stopped at, done by the core) %.0f ns\n",
        ns * multiply / passes, ns * hooked / passes, ns * stopped / stopped_passes);
}
