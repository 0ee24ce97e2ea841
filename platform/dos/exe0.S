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
  // Breaks and critical errors come to our handlers from here on; DOS puts
  // both vectors back from the prefix however the program ends.
  pushw %ds
  pushw %cs
  popw %ds
  movw $BreakHandler, %dx
  movw $0x2523, %ax
  int $0x21
  movw $CriticalErrorHandler, %dx
  movw $0x2524, %ax
  int $0x21
  popw %ds
  // The far code segment follows the main one (exe.ld); the crossings
  // between them jump through far pointers (cross.S).
  movw %cs, %ax
  movw %ax, MainReceive+4
  movw %ax, MainTail+4
  addw $__far_paragraph, %ax
  movw %ax, FarReceive+4
  movw %ax, FarTail+4
  // The globals' dynamic initialisers, in link order: the main segment's,
  // then the far segment's, each called across.
  movl $__init_array_start, %esi
1:
  cmpl $__init_array_end, %esi
  jae 2f
  calll *(%esi)
  addl $4, %esi
  jmp 1b
2:
  movl $__far_init_array_start, %esi
3:
  cmpl $__far_init_array_end, %esi
  jae 5f
  calll 4f
  addl $4, %esi
  jmp 3b
4:
  pushl (%esi)
  jmp __to_far
5:
  calll DosMain
  movb $0x4c, %ah               // DosMain returned: exit code in AL
  int $0x21

// Interrupt 23h: DOS noticed Ctrl-C or Ctrl-Break inside one of its calls.
// The break is only recorded, for the backend to hand over at the start of
// its next service; IRET lets DOS carry the call out (it starts it again with
// the registers as they are here, so none may change).
  .section .text.BreakHandler,"ax"
BreakHandler:
  pushw %ds
  pushw %ax
  movw %cs, %ax
  addw $__data_paragraph, %ax
  movw %ax, %ds
  movb $1, BreakRecorded
  popw %ax
  popw %ds
  iret

// Interrupt 24h: a critical error (drive not ready, write protected) fails
// the call in progress (AL = 3, DOS 3.1 and later), so that it returns an
// error and the program's own failure handling follows instead of DOS's
// "Abort, Retry, Fail" prompt. Where DOS allows no fail it aborts the
// program. No DOS calls in here.
  .section .text.CriticalErrorHandler,"ax"
CriticalErrorHandler:
  movb $3, %al
  iret

  .bss
  .globl BreakRecorded
BreakRecorded:
  .byte 0

  .data
  .globl PspSegment
  .balign 2
PspSegment:
  .word 0

  .section .note.GNU-stack,"",@progbits
