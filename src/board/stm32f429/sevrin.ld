/* The sevrin image on the STM32F429ZI (RM0090 2.3, memory map).
 * Flash holds the vector table, code and constants; CCM (CPU only, on at reset: RCC_AHB1ENR
 * resets to CCMDATARAMEN set) holds the stacks, .data and .bss; SRAM1..3, which the display
 * controller and DMA2D reach, holds the two frame buffers.
 *
 * The start-up code needs these symbols: sevrin_vector_table, sevrin_data_load/start/end,
 * sevrin_bss_start/end, sevrin_init_array_start/end, sevrin_main_stack_top,
 * sevrin_interrupt_stack_top. Another board's script provides the same ones. */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 2048K
    CCM   (rw)  : ORIGIN = 0x10000000, LENGTH = 64K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 192K
}

ENTRY(sevrin_reset_handler)

sevrin_main_stack_size = 4K;
sevrin_interrupt_stack_size = 2K;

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

    /* The main procedure's stack at the bottom of CCM: an overflow runs into the reserved
     * addresses below 0x1000_0000 and faults instead of corrupting data. */
    .stacks (NOLOAD) :
    {
        . = ALIGN(8);
        . += sevrin_main_stack_size;
        sevrin_main_stack_top = .;
        . += sevrin_interrupt_stack_size;
        sevrin_interrupt_stack_top = .;
    } > CCM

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

    .frame_buffers (NOLOAD) :
    {
        . = ALIGN(4);
        *(.frame_buffers)
    } > SRAM
    ASSERT(SIZEOF(.frame_buffers) == 2 * 240 * 320, "two L8 frame buffers in SRAM1..3")

}
