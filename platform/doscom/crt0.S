// Start of a .COM program built from -m16 code: CS = DS = ES = SS = the
// program segment prefix, the image at offset 100h.
  .code16
  .section .text.entry,"ax"
  .globl __com_entry
__com_entry:
  jmp _start            // the first bytes of the image; what may follow
                        // them (a resident part) is the program's business

  .section .text.crt0,"ax"
_start:
  cld
  // The compiled code addresses with 32-bit registers: no stale high half.
  movzwl %sp, %esp
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorb %al, %al
  rep stosb
  calll DosMain
  movb $0x4c, %ah       // DosMain returned: exit code in AL
  int $0x21

  .section .note.GNU-stack,"",@progbits
