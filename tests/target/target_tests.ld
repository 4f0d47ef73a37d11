/* The target test image on the emulated board (QEMU netduinoplus2): flash 1 MiB at
 * 0x0800_0000 and SRAM 192 KiB at 0x2000_0000; no CCM, so the stacks, .data and .bss live in
 * SRAM, laid out as the firmware lays out CCM: the handlers' stack at the start, the guard and
 * the main procedure's stack above .data and .bss. It defines the symbols the firmware's start-up
 * code needs (see start_up.hpp), with the same sizes as the firmware image, and a word that
 * survives a system reset. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 1024K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 192K
}

ENTRY(sevrin_reset_handler)

sevrin_main_stack_size = 4K;
sevrin_interrupt_stack_size = 2K;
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

    .interrupt_stack (NOLOAD) :
    {
        sevrin_interrupt_stack_bottom = .;
        . += sevrin_interrupt_stack_size;
        sevrin_interrupt_stack_top = .;
    } > SRAM

    .data :
    {
        . = ALIGN(4);
        sevrin_data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        sevrin_data_end = .;
    } > SRAM AT > FLASH
    sevrin_data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        sevrin_bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        sevrin_bss_end = .;
    } > SRAM

    /* Neither loaded nor cleared: the start-up code leaves it as a reset found it. */
    .noinit (NOLOAD) :
    {
        . = ALIGN(4);
        *(.noinit .noinit.*)
    } > SRAM

    .stack_guard (NOLOAD) : ALIGN(sevrin_stack_guard_size)
    {
        sevrin_stack_guard_start = .;
        . += sevrin_stack_guard_size;
        sevrin_stack_guard_end = .;
    } > SRAM
    .main_stack (NOLOAD) :
    {
        sevrin_main_stack_bottom = .;
        . += sevrin_main_stack_size;
        sevrin_main_stack_top = .;
    } > SRAM
    ASSERT(sevrin_main_stack_bottom == sevrin_stack_guard_end, "the guard must lie right below the main stack")
    ASSERT(sevrin_stack_guard_start % sevrin_stack_guard_size == 0, "the guard must be aligned to its size")
}
