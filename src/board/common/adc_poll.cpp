// The poll for a converter flag, the same on every backend: the deadline first, then the flag.
#include "board/adc.hpp"
#include "board/common/poll_with_deadline.hpp"

namespace stm32::adc {

void poll_for_status(analog_to_digital_converter converter, adc_status_flag flag, bool& success,
                     kernel::time_span timeout) {
    success = board::poll_with_deadline([] { return kernel::clock(); },
                                        [&] { return status(converter, flag); }, timeout);
}

}  // namespace stm32::adc
