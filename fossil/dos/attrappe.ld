/* ATTRAPPE.COM: the part that stays resident comes first (entry jump,
   interrupt entry, reply code, identification string), then the loader.
   What lies below __resident_end is kept; the rest goes back to DOS. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(__com_entry)
SECTIONS {
  . = 0x100;
  .resident : {
    KEEP(*(.text.entry))
    *(.text.resident*)
    *fossil_reply.o(.text .text.*)
    *(.rodata.AttrappeIdString)
    . = ALIGN(16);
    __resident_end = .;
  }
  /* The reply code runs with DS = the caller's stack segment: it may not
     read data of its own. */
  .resident_data : { *fossil_reply.o(.rodata .rodata.* .data .data.* .bss .bss.* COMMON) }
  ASSERT(SIZEOF(.resident_data) == 0, "the resident reply code reads data")
  __resident_paragraphs = __resident_end / 16;
  .text : { *(.text .text.*) }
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
  ASSERT(. <= 0xF000, "the program must leave room for its stack")
}
