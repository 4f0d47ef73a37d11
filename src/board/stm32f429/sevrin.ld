/* The sevrin image on the STM32F429ZI (RM0090 2.3, memory map).
 * Flash holds the vector table, code and constants; CCM (CPU only, on at reset: RCC_AHB1ENR
 * resets to CCMDATARAMEN set) holds the stacks, .data and .bss; SRAM1..3, which the display
 * controller and DMA2D reach, holds the two frame buffers.
 *
 * Running off either stack faults at once instead of overwriting anything:
 *   0x1000_0000  the handlers' stack (MSP), 2 KB: below it lie reserved addresses, which answer
 *                with a bus fault, with or without the MPU
 *                .data, .bss
 *   4 KB aligned the guard, 4 KB: an MPU region no access reaches
 *                the main procedure's stack (PSP), 4 KB
 * SRAM also holds what the start-up code neither loads nor clears (.noinit): the trace's queue.
 *
 * The start-up code needs these symbols: sevrin_vector_table, sevrin_data_load/start/end,
 * sevrin_bss_start/end, sevrin_init_array_start/end, sevrin_main_stack_bottom/top,
 * sevrin_stack_guard_start/end, sevrin_interrupt_stack_bottom/top. Another board's script
 * provides the same ones. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 2048K
    CCM   (rw)  : ORIGIN = 0x10000000, LENGTH = 64K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 192K
}

ENTRY(sevrin_reset_handler)

sevrin_main_stack_size = 4K;
sevrin_interrupt_stack_size = 2K;
/* An MPU region: a power of two of 32 bytes or more, aligned to its size. 4 KB, so that no frame
 * of up to that size can step over it, and so that it fills a 4 KB page alone: a model that
 * checks accesses page by page pays for the guard nowhere else. CCM has room to spare. */
sevrin_stack_guard_size = 4K;

SECTIONS
{
    /* VTOR needs 512-byte alignment for 107 entries; the start of flash has it. */
    .vector_table ORIGIN(FLASH) :
    {
        sevrin_vector_table = .;
        KEEP(*(.vector_table))
    } > FLASH
    ASSERT(SIZEOF(.vector_table) == 107 * 4, "the vector table must have 107 entries")

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        sevrin_init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        sevrin_init_array_end = .;
    } > FLASH

    /* The handlers' stack, which the reset path also runs on, at the very start of CCM. */
    .interrupt_stack (NOLOAD) :
    {
        sevrin_interrupt_stack_bottom = .;
        . += sevrin_interrupt_stack_size;
        sevrin_interrupt_stack_top = .;
    } > CCM
    ASSERT(sevrin_interrupt_stack_bottom == ORIGIN(CCM), "the interrupt stack must start CCM")

    .data :
    {
        . = ALIGN(4);
        sevrin_data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        sevrin_data_end = .;
    } > CCM AT > FLASH
    sevrin_data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        sevrin_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        sevrin_bss_end = .;
    } > CCM

    /* The start-up code's no-access region, then the stack it guards. */
    .stack_guard (NOLOAD) : ALIGN(sevrin_stack_guard_size)
    {
        sevrin_stack_guard_start = .;
        . += sevrin_stack_guard_size;
        sevrin_stack_guard_end = .;
    } > CCM
    .main_stack (NOLOAD) :
    {
        sevrin_main_stack_bottom = .;
        . += sevrin_main_stack_size;
        sevrin_main_stack_top = .;
    } > CCM
    ASSERT(sevrin_main_stack_bottom == sevrin_stack_guard_end, "the guard must lie right below the main stack")
    ASSERT(sevrin_stack_guard_size >= 32 && (sevrin_stack_guard_size & (sevrin_stack_guard_size - 1)) == 0,
           "the guard must be a power of two of 32 bytes or more")
    ASSERT(sevrin_stack_guard_start % sevrin_stack_guard_size == 0, "the guard must be aligned to its size")

    .frame_buffers (NOLOAD) :
    {
        . = ALIGN(4);
        *(.frame_buffers)
    } > SRAM
    ASSERT(SIZEOF(.frame_buffers) == 2 * 240 * 320, "two L8 frame buffers in SRAM1..3")

    /* Neither loaded nor cleared: the start-up code leaves it as a reset found it. */
    .noinit (NOLOAD) :
    {
        . = ALIGN(4);
        *(.noinit .noinit.*)
    } > SRAM

}
