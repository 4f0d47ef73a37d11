// sevrin-emu on a few hundred copies of the image with some bytes changed (at random, from a few
// fixed seeds) in its ELF headers, its vector table and its code, and on copies with the clock
// tree's PLL setting changed to ones that give no clock: each run ends on its own with
// one of the program's statuses (0, 2 for an image it refuses, 3 for a fatal error, 4 for a
// complaint), never by a signal or a hang, and the trace it writes ends with a whole line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "program_runs.hpp"

namespace {

using namespace emulated_board;
namespace fs = std::filesystem;

std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < size; ++k) {
        value |= std::uint32_t{static_cast<std::uint8_t>(bytes.at(at + k))} << (8 * k);
    }
    return value;
}

struct file_range {
    const char* name;
    std::size_t begin;
    std::size_t end;
};

// Where the ELF32 file keeps its headers (the file's, the program and the section headers) and
// the segment loaded at the start of flash: its vector table (107 words on the STM32F429),
// then code.
std::vector<file_range> ranges_of(const std::string& elf) {
    constexpr std::uint32_t flash = 0x0800'0000;
    constexpr std::size_t vector_table_bytes = std::size_t{4} * 107;
    const std::uint32_t phoff = little_endian(elf, 0x1C, 4);
    const std::uint32_t shoff = little_endian(elf, 0x20, 4);
    const std::uint32_t phentsize = little_endian(elf, 0x2A, 2);
    const std::uint32_t phnum = little_endian(elf, 0x2C, 2);
    const std::uint32_t shentsize = little_endian(elf, 0x2E, 2);
    const std::uint32_t shnum = little_endian(elf, 0x30, 2);
    std::size_t image_start = 0;
    std::size_t image_end = 0;
    for (std::uint32_t k = 0; k < phnum; ++k) {
        const std::size_t header = phoff + std::size_t{k} * phentsize;
        if (little_endian(elf, header, 4) == 1 /* PT_LOAD */ &&
            little_endian(elf, header + 12, 4) == flash) {
            image_start = little_endian(elf, header + 4, 4);
            image_end = image_start + little_endian(elf, header + 16, 4);
        }
    }
    return {
        {"the ELF header", 0, 52},
        {"the program headers", phoff, phoff + std::size_t{phentsize} * phnum},
        {"the section headers", shoff, shoff + std::size_t{shentsize} * shnum},
        {"the vector table", image_start, image_start + vector_table_bytes},
        {"the code", image_start + vector_table_bytes, image_end},
    };
}

struct corrupted_copy {
    std::string description;
    std::string bytes;
};

struct outcome {
    int status = -1;  // the exit status, or -1 for a signal
    std::string trace_tail;
    std::string error;
};

// sevrin-emu with a wall-clock bound: timeout's 124 (or a signal's 128 + n) is never one of
// the program's own statuses.
outcome run(const test_support::scratch& folder, const corrupted_copy& copy) {
    const std::string image = folder.fresh("image", ".elf");
    const std::string counts = folder.fresh("counts");
    const std::string trace = folder.fresh("trace");
    std::ofstream{image, std::ios::binary} << copy.bytes;
    std::ofstream{counts} << "2048\n";
    const test_support::command_outcome ran =
        folder.run("timeout -s KILL 60 " + emulator_path(),
                   image + " --counts " + counts + " --until 300 --trace " + trace);
    outcome result{ran.status, "", ran.err};
    const std::string written = test_support::scratch::slurp(trace);
    result.trace_tail = written.substr(written.size() - std::min<std::size_t>(written.size(), 40));
    for (const std::string& p : {image, counts, trace}) {
        std::error_code ignored;
        fs::remove(p, ignored);
    }
    return result;
}

TEST(CorruptedImage, EndsWithAStatusOfTheProgramsOwnAndAWholeTrace) {
    const std::string image = test_support::scratch::slurp(image_path());
    ASSERT_GT(image.size(), 52U) << "SEVRIN_IMAGE: " << image_path();
    // The first seed's copies, then fewer of each further seed: other bytes, other paths.
    struct seed_copies {
        std::uint32_t seed;
        int per_range;
    };
    constexpr std::array<seed_copies, 4> seeds{
        {{20'261'220, 60}, {7, 20}, {1'490'708'857, 20}, {20'270'104, 20}}};
    std::vector<corrupted_copy> copies;
    for (const auto [seed, per_range] : seeds) {
        std::mt19937 random{seed};
        for (const file_range& range : ranges_of(image)) {
            ASSERT_LT(range.begin, range.end) << range.name;
            ASSERT_LE(range.end, image.size()) << range.name;
            std::uniform_int_distribution<std::size_t> where{range.begin, range.end - 1};
            std::uniform_int_distribution<int> how_many{1, 8};
            std::uniform_int_distribution<int> byte{0, 255};
            for (int k = 0; k < per_range; ++k) {
                corrupted_copy copy{range.name, image};
                copy.description.append(" (seed ")
                    .append(std::to_string(seed))
                    .append("), bytes changed at");
                for (int n = how_many(random); n > 0; --n) {
                    const std::size_t at = where(random);
                    copy.bytes[at] = static_cast<char>(byte(random));
                    copy.description.append(" ").append(std::to_string(at));
                }
                copies.push_back(std::move(copy));
            }
        }
    }
    // The PLL's setting (PLLCFGR's fields, 0x0740_5A08: PLLM 8, PLLN 360 from the crystal) made
    // one that gives no clock or one beyond any the board's time counts; the image then switches
    // to it once it reports its lock.
    const std::string setting{"\x08\x5A\x40\x07", 4};
    const std::size_t at = image.find(setting);
    ASSERT_NE(at, std::string::npos) << "the image's PLL setting 0x07405A08";
    for (const auto& [name, value] : {std::pair{"PLLM 0", std::string{"\x00\x04\x40\x00", 4}},
                                      std::pair{"PLLN 0", std::string{"\x08\x00\x40\x00", 4}},
                                      std::pair{"864 MHz", std::string{"\x02\x6C\x40\x00", 4}}}) {
        corrupted_copy copy{std::string{"the PLL at "} + name, image};
        copy.bytes.replace(at, 4, value);
        copies.push_back(std::move(copy));
    }

    const test_support::scratch folder{"corrupted"};
    std::vector<outcome> outcomes(copies.size());
    std::atomic<std::size_t> next{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    const unsigned parallel = std::clamp(std::thread::hardware_concurrency(), 1U, 8U);
    for (unsigned w = 0; w < parallel; ++w) {
        workers.emplace_back([&] {
            for (std::size_t k = next++; k < copies.size(); k = next++) {
                outcomes[k] = run(folder, copies[k]);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started;
    std::cout << "corrupted images: " << copies.size() << " runs of 300 ms in " << wall.count()
              << " s, " << parallel << " at a time\n";

    for (std::size_t k = 0; k < copies.size(); ++k) {
        const outcome& o = outcomes[k];
        const bool own_status = o.status == 0 || o.status == 2 || o.status == 3 || o.status == 4;
        EXPECT_TRUE(own_status) << copies[k].description << ": status " << o.status << ", "
                                << o.error;
        // A run (not a refusal) leaves a trace that ends with a whole line.
        if (own_status && o.status != 2 && !o.trace_tail.empty()) {
            EXPECT_EQ(o.trace_tail.back(), '\n') << copies[k].description;
        }
    }
}

}  // namespace
