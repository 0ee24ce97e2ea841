/* KOPPEL.EXE: an MZ program from -m16 objects with two code segments and
   one data segment that also holds the stack (DS = ES = SS).

     file:    MZ header (32 bytes) | code   | far code | data
     memory:  CS:0 code            | CS+__far_paragraph:0 | DS:0 data, bss, stack

   The far code is the start and end code, linked apart with its sections
   named .far.* (cmake/Dos16Far.cmake); it shares the data segment.
   All three segments start at offset 0; the first 16 bytes of the data
   segment stay unused so that no object has the address of a null
   pointer (and the entry jump keeps code offset 0 from any function).
   The header needs no relocations: DOS adds the load segment to the
   initial CS and SS, the start code takes DS and ES from SS and the far
   segment from CS. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(__exe_entry)

STACK_SIZE = 0x4000;

SECTIONS {
  .mzheader 0 : AT(0) {
    SHORT(0x5A4D)                                   /* "MZ" */
    SHORT(__file_size % 512)                        /* bytes in the last page */
    SHORT((__file_size + 511) / 512)                /* pages of 512 bytes */
    SHORT(0)                                        /* relocations */
    SHORT(2)                                        /* header paragraphs */
    SHORT(__extra_paragraphs)                       /* minimum beyond the image */
    SHORT(__extra_paragraphs)                       /* maximum: no more than needed */
    SHORT(__data_paragraph)                         /* SS, relative */
    SHORT(__stack_top)                              /* SP */
    SHORT(0)                                        /* checksum */
    SHORT(__exe_entry)                              /* IP */
    SHORT(0)                                        /* CS, relative */
    SHORT(0x1C)                                     /* relocation table */
    SHORT(0)                                        /* overlay */
    . = 0x20;
  }

  .text 0 : AT(0x20) {
    KEEP(*(.text.entry))
    *(.text .text.*)
  }
  __code_size = SIZEOF(.text);
  __far_paragraph = (__code_size + 15) / 16;

  .fartext 0 : AT(0x20 + __far_paragraph * 16) {
    *(.far.text .far.text.*)
  }
  __far_size = SIZEOF(.fartext);
  __data_paragraph = __far_paragraph + (__far_size + 15) / 16;

  .data 0 : AT(0x20 + __data_paragraph * 16) {
    . = 0x10;
    *(.rodata .rodata.* .far.rodata .far.rodata.*)
    *(.data .data.* .far.data .far.data.*)
    /* Dynamic initialisers of globals, run by the start code. */
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*) .init_array))
    __init_array_end = .;
    /* The far code's, called across. */
    __far_init_array_start = .;
    KEEP(*(SORT(.far.init_array.*) .far.init_array))
    __far_init_array_end = .;
  }
  __data_file_size = SIZEOF(.data);

  .bss __data_file_size (NOLOAD) : {
    __bss_start = .;
    *(.bss .bss.* .far.bss .far.bss.*) *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __stack_top = __bss_end + STACK_SIZE;

  __file_size = 0x20 + __data_paragraph * 16 + __data_file_size;
  __extra_paragraphs = (__stack_top - __data_file_size + 15) / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.far.eh_frame*) }

  ASSERT(__code_size <= 0x10000, "the code does not fit one segment")
  ASSERT(__far_size <= 0x10000, "the far code does not fit one segment")
  ASSERT(__stack_top <= 0xFFF0, "data, bss and stack do not fit one segment")
}
