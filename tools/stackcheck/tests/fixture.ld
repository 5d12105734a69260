/* A plain memory layout for the stack check's fixture image. */
MEMORY
{
  CODE (rx) : ORIGIN = 0x00000000, LENGTH = 256K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}
SECTIONS
{
  .text : { *(.text .text.*) *(.rodata .rodata.*) } > CODE
  .ARM.exidx : { *(.ARM.exidx*) } > CODE
  .data : { *(.data .data.*) } > RAM AT > CODE
  .bss (NOLOAD) : { *(.bss .bss.* COMMON) end = .; } > RAM
  __heap_start__ = end;
  __heap_end__ = ORIGIN(RAM) + LENGTH(RAM);
}
