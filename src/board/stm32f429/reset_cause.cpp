#include "board/stm32f429/reset_cause.hpp"

#include "board/stm32f429/registers/rcc.hpp"

namespace stm32::reset_cause {

void record() {
    registers::rcc_block& rcc = registers::rcc();
    flags = rcc.csr & registers::rcc_bits::reset_flags;
    rcc.csr = rcc.csr | registers::rcc_bits::rmvf;
}

}  // namespace stm32::reset_cause
