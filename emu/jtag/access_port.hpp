#pragma once
// An access port behind the debug port (ADIv5 chapter 1.3): registers in banks of four, chosen
// by the DP's SELECT, each access answered at once, with an error, or held while the system
// stalls it (the DP answers WAIT meanwhile).
#include <cstdint>

namespace emu::jtag {

struct ap_response {
    enum class outcome { ok, error, pending } what = outcome::ok;
    std::uint32_t value = 0;  // a read's, once it is done
};

class access_port {
  public:
    virtual ~access_port() = default;
    // address: APBANKSEL << 4 | A[3:2] << 2.
    virtual ap_response read(std::uint8_t address) = 0;
    virtual ap_response write(std::uint8_t address, std::uint32_t value) = 0;
    // The access still held: tried again; its response once it is no longer pending.
    virtual ap_response retry() = 0;
    // DAPABORT: the access held is abandoned.
    virtual void abort() = 0;
};

}  // namespace emu::jtag
