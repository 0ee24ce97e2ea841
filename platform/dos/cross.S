// Calls between KOPPEL.EXE's two code segments. The main segment holds the
// run; the far segment (.far.text) the code that runs once at the start and
// the end, linked apart (cmake/Dos16Far.cmake). Each function called across
// has a stub in the caller's segment that pushes the callee's offset and
// jumps here. The caller's return address goes to a crossing stack, so that
// the callee finds its arguments where the caller put them, whatever their
// number, and its own "retl $n" takes them off; EAX, EDX, ECX, EBX, ESI,
// EDI and EBP pass unchanged both ways. The start code fills in the
// segments of the far pointers (exe0.S).
  .code16

CROSS_LEVELS = 16

  // side: the segment's own crossing routine; other: the receiver in the
  // other segment; tail: where the callee's return comes back.
  .macro CROSSING side, receive, tail, other_receive, other_tail, overflow
  .globl \side
\side:
  popl CrossTarget
  movl %ebx, CrossSave
  movzwl CrossDepth, %ebx
  cmpw $(CROSS_LEVELS - 1) * 4, %bx
  jae \overflow
\side\()_push:
  popl CrossStack(%ebx)
  addw $4, CrossDepth
  movl CrossSave, %ebx
  ljmpl *\other_receive

  .globl \receive
\receive:
  calll *CrossTarget
  ljmpl *\other_tail

  .globl \tail
\tail:
  movl %ebx, CrossSave
  subw $4, CrossDepth
  movzwl CrossDepth, %ebx
  pushl CrossStack(%ebx)
  movl CrossSave, %ebx
  retl
  .endm

  .section .text.__to_far,"ax"
  CROSSING __to_far, __main_receive, __main_tail, FarReceive, FarTail, 9f
  // Too deep (crossings that never returned): a run-time error, reported
  // at the caller.
9:
  movl CrossSave, %ebx
  movl $202, %eax
  jmp _Z8RunErrort

  .section .far.text.__to_main,"ax"
  CROSSING __to_main, __far_receive, __far_tail, MainReceive, MainTail, 9f
  // The same, through the last level, which is kept for it.
9:
  movl $202, %eax
  movl $_Z8RunErrort, CrossTarget
  jmp __to_main_push

  // Far pointers (offset, segment) to the receivers and tails.
  .data
  .balign 4
  .globl FarReceive, FarTail, MainReceive, MainTail
FarReceive:
  .long __far_receive
  .word 0
FarTail:
  .long __far_tail
  .word 0
MainReceive:
  .long __main_receive
  .word 0
MainTail:
  .long __main_tail
  .word 0

  .bss
  .balign 4
CrossTarget:
  .long 0
CrossSave:
  .long 0
CrossStack:
  .space CROSS_LEVELS * 4
CrossDepth:
  .word 0

  .section .note.GNU-stack,"",@progbits
