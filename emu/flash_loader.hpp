#pragma once
// A debugger's flash programming, as a flash driver does it over the debug port: through the
// FLASH registers on the bus, sector erases and word programs with PSIZE x32 (the most the
// board's 3 V allows), each waited out while the board's time goes on with the core halted.
// gdb's load comes this way (vFlashErase, vFlashWrite, vFlashDone), guided by the memory map
// that memory_map_xml gives it.
#include <cstdint>
#include <span>
#include <string>

#include "board/discovery_board.hpp"

namespace emulator {

// gdb's memory map of the board (gdb's manual, "Memory Map Format"): flash in runs of sectors
// of one size (blocksize), SRAM, CCM, the read-only areas, the peripherals and the core's
// private bus.
std::string memory_map_xml();

class flash_loader {
  public:
    explicit flash_loader(emu::discovery_board& board) : board_{board} {}

    // Each returns an empty string when done, else the reason in a line.
    // [address, address + length) must be whole sectors.
    std::string erase(std::uint32_t address, std::uint32_t length);
    // Bytes into erased flash; a word already holding its bytes is left as it is.
    std::string write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // Locks the interface again.
    std::string done();

  private:
    std::string unlock();
    bool write_register(std::uint32_t offset, std::uint32_t value);
    std::uint32_t read_register(std::uint32_t offset);
    // Waits for BSY to clear; the errors FLASH_SR shows then, or an empty string.
    std::string wait();

    emu::discovery_board& board_;
};

}  // namespace emulator
