/* A tiny-model .COM program from -m16 objects: one segment, image at 100h,
   the stack at the top of the segment. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(__com_entry)
SECTIONS {
  . = 0x100;
  .text : { KEEP(*(.text.entry)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .bss : {
    __bss_start = .;
    *(.bss .bss.*) *(COMMON)
    __bss_end = .;
  }
  /* The .COM start code runs no dynamic initialisers of globals. */
  .init_array : { KEEP(*(.init_array .init_array.*)) }
  ASSERT(SIZEOF(.init_array) == 0, "a global needs a dynamic initialiser")
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
  __image_end = .;
  ASSERT(. <= 0xF000, "the program must leave room for its stack")
}
