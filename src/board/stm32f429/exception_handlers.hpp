#pragma once
// The handlers of exceptions that must not happen: each enters the safe state first.
namespace stm32::exception_handlers {

// NMI, HardFault, MemManage, BusFault and UsageFault.
void fault_handler();
// Every interrupt nobody enabled.
void unexpected_interrupt_handler();

}  // namespace stm32::exception_handlers
