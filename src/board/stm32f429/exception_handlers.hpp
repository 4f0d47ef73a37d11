#pragma once
// The handlers of exceptions that must not happen: each enters the safe state first, on registers
// alone, then the fatal-error indication on a fresh handlers' stack. None returns.
//
// Their assembler names are fixed for the code that branches to them.
namespace stm32::exception_handlers {

// NMI, HardFault, MemManage, BusFault and UsageFault.
void fault_handler() asm("sevrin_fault_handler");
// Every interrupt nobody enabled.
void unexpected_interrupt_handler() asm("sevrin_unexpected_interrupt_handler");

}  // namespace stm32::exception_handlers
