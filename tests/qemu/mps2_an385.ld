/* The kernel test image on QEMU's mps2-an385 board (a Cortex-M3): code in the
 * SSRAM at 0 where the vector table is fetched from, data in the SSRAM at
 * 0x20000000. Only a part of each is used. */
ENTRY(Reset_Handler)

MEMORY
{
  CODE (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  RAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

MAIN_STACK_SIZE = 2048;

SECTIONS
{
  .isr_vector ORIGIN(CODE) : { KEEP(*(.isr_vector)) } > CODE

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > CODE

  .ARM.exidx : { *(.ARM.exidx*) } > CODE

  .init_array :
  {
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > CODE

  .data :
  {
    . = ALIGN(4);
    __data_start__ = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end__ = .;
  } > RAM AT > CODE
  __data_load__ = LOADADDR(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start__ = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    __bss_end__ = .;
  } > RAM

  __heap_start__ = __bss_end__;
  __heap_end__ = ORIGIN(RAM) + LENGTH(RAM) - MAIN_STACK_SIZE;

  .main_stack (ORIGIN(RAM) + LENGTH(RAM) - MAIN_STACK_SIZE) (NOLOAD) :
  {
    __main_stack_limit__ = .;
    . += MAIN_STACK_SIZE;
    __main_stack_top__ = .;
  } > RAM
}

ASSERT(__bss_end__ <= __main_stack_limit__, "kernel test: RAM overflow")
