/* STM32F103 medium density as fitted on the station: 64 KiB of flash at
 * 0x08000000, 20 KiB of SRAM at 0x20000000.
 *
 * RAM from the bottom: .data, .bss (the kernel heap with every task stack is
 * part of it), the C library's small heap, and at the very top the main stack.
 * The main stack serves the start-up code until the scheduler runs and every
 * interrupt after that; tasks run on stacks of their own.
 */
ENTRY(Reset_Handler)

MEMORY
{
  FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 64K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 20K
}

MAIN_STACK_SIZE = DEFINED(MAIN_STACK_SIZE) ? MAIN_STACK_SIZE : 1024;
/* Room the C library may take with malloc (number conversion); what is left
 * of the RAM above it is the main stack's reserve. */
LIBC_HEAP_MIN = DEFINED(LIBC_HEAP_MIN) ? LIBC_HEAP_MIN : 0;

SECTIONS
{
  .isr_vector ORIGIN(FLASH) :
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text :
  {
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    *(.rodata .rodata.* .gnu.linkonce.r.*)
    . = ALIGN(4);
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .init_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array .ctors))
    __init_array_end = .;
    . = ALIGN(4);
  } > FLASH

  .data :
  {
    . = ALIGN(4);
    __data_start__ = .;
    *(.data .data.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    __data_end__ = .;
  } > RAM AT > FLASH
  __data_load__ = LOADADDR(.data);
  __image_end__ = LOADADDR(.data) + SIZEOF(.data);

  .bss (NOLOAD) :
  {
    . = ALIGN(4);
    __bss_start__ = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(8);
    __bss_end__ = .;
  } > RAM

  /* The C library's heap grows upwards from here, up to the main stack. */
  __heap_start__ = __bss_end__;
  __heap_end__ = ORIGIN(RAM) + LENGTH(RAM) - MAIN_STACK_SIZE;

  .main_stack (ORIGIN(RAM) + LENGTH(RAM) - MAIN_STACK_SIZE) (NOLOAD) :
  {
    __main_stack_limit__ = .;
    . += MAIN_STACK_SIZE;
    __main_stack_top__ = .;
  } > RAM
  __ram_used_end__ = __bss_end__ + MAIN_STACK_SIZE;
}

/* The link fails when the image or the RAM plan does not fit. */
ASSERT(__image_end__ <= ORIGIN(FLASH) + LENGTH(FLASH),
       "Orvalis: the image does not fit the 64 KiB of flash")
ASSERT(__bss_end__ + LIBC_HEAP_MIN <= __main_stack_limit__,
       "Orvalis: .data + .bss + the C library heap + the main stack do not fit the 20 KiB of RAM")
ASSERT(__main_stack_top__ == ORIGIN(RAM) + LENGTH(RAM),
       "Orvalis: the main stack must end at the top of the RAM")
ASSERT((__main_stack_top__ & 7) == 0, "Orvalis: the main stack top must be 8-byte aligned")
