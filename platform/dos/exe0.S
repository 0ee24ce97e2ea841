// Start of KOPPEL.EXE. DOS enters with CS:IP and SS:SP from the header,
// DS = ES = the program segment prefix.
  .code16
  .section .text.entry,"ax"
  .globl __exe_entry
__exe_entry:
  movw %ss, %ax
  movw %ax, %ds
  movw %es, PspSegment
  movw %ax, %es
  cld
  // The compiled code addresses with 32-bit registers: no stale high half.
  movzwl %sp, %esp
  xorl %ebp, %ebp
  movl $__bss_start, %edi
  movl $__bss_end, %ecx
  subl %edi, %ecx
  xorb %al, %al
  rep stosb
#ifdef KOPPEL_STACK_REPORT
  // The stack not yet used, painted so that the deepest use shows at the end.
  movl $__bss_end, %edi
  movzwl %sp, %ecx
  subl $16, %ecx
  subl %edi, %ecx
  movb $0x5A, %al
  rep stosb
#endif
  // The globals' dynamic initialisers, in link order.
  movl $__init_array_start, %esi
1:
  cmpl $__init_array_end, %esi
  jae 2f
  calll *(%esi)
  addl $4, %esi
  jmp 1b
2:
  calll DosMain
  movb $0x4c, %ah               // DosMain returned: exit code in AL
  int $0x21

  .data
  .globl PspSegment
  .balign 2
PspSegment:
  .word 0

  .section .note.GNU-stack,"",@progbits
