// Interrupt calls and far memory for KOPPEL.EXE. Called from compiled
// code: 32-bit stack slots (calll/retl), arguments from 4(%esp); EBX, ESI,
// EDI, EBP and the segment registers are kept.
  .code16

  .macro REALINT name, number
  .section .text.\name,"ax"
  .globl \name
\name:                          // (RealRegs*)
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl %ebp
  movl 20(%esp), %ebp
#ifdef KOPPEL_CALL_REPORT
  // The measuring build counts each interrupt's calls by function (AH),
  // and keeps the last ones of DOS for its report.
  movzbl 1(%ebp), %esi
  addl $1, \name\()Counts(,%esi,4)
  .ifc \name,RealInt21
  pushl %ebp
  calll NoteInt21Call
  popl %ebp
  .endif
#endif
  movw 0(%ebp), %ax
  movw 2(%ebp), %bx
  movw 4(%ebp), %cx
  movw 6(%ebp), %dx
  movw 8(%ebp), %si
  movw 10(%ebp), %di
  pushl %ebp
  int $\number
  popl %ebp
  movw %ax, 0(%ebp)
  movw %bx, 2(%ebp)
  movw %cx, 4(%ebp)
  movw %dx, 6(%ebp)
  movw %si, 8(%ebp)
  movw %di, 10(%ebp)
  pushfw
  popw 12(%ebp)
  cld                           // a BIOS may leave the direction flag set
  popl %ebp
  popl %edi
  popl %esi
  popl %ebx
  retl
  .endm

  REALINT RealInt21, 0x21
  REALINT RealInt10, 0x10
  REALINT RealInt16, 0x16
  REALINT RealInt2F, 0x2f

  // Gives the rest of the time slice away: interrupt 2Fh AX=1680h, which
  // DOSBox, Windows and OS/2 answer with AL=0; where nothing answers it,
  // the DOS idle call, interrupt 28h.
  .section .text.GiveTimeSlice,"ax"
  .globl GiveTimeSlice
GiveTimeSlice:
  pushl %ebx
  pushl %esi
  pushl %edi
  pushl %ebp
  movw $0x1680, %ax
  int $0x2f
  testb %al, %al
  jz 1f
  int $0x28
1:
  cld
  popl %ebp
  popl %edi
  popl %esi
  popl %ebx
  retl

  .section .text.FarPeek,"ax"
  .globl FarPeek
FarPeek:                        // (segment, offset)
  movw 4(%esp), %fs
  movzwl 8(%esp), %edx
  movzbl %fs:(%edx), %eax
  retl

  .section .text.FarPeekWord,"ax"
  .globl FarPeekWord
FarPeekWord:                    // (segment, offset)
  movw 4(%esp), %fs
  movzwl 8(%esp), %edx
  movzwl %fs:(%edx), %eax
  retl

  .section .text.FarPoke,"ax"
  .globl FarPoke
FarPoke:                        // (segment, offset, value)
  movw 4(%esp), %fs
  movzwl 8(%esp), %edx
  movb 12(%esp), %al
  movb %al, %fs:(%edx)
  retl

  .section .text.FarPokeWord,"ax"
  .globl FarPokeWord
FarPokeWord:                    // (segment, offset, value)
  movw 4(%esp), %fs
  movzwl 8(%esp), %edx
  movw 12(%esp), %ax
  movw %ax, %fs:(%edx)
  retl

  .section .text.CodeSegment,"ax"
  .globl CodeSegment
CodeSegment:
  xorl %eax, %eax
  movw %cs, %ax
  retl

  .section .note.GNU-stack,"",@progbits
