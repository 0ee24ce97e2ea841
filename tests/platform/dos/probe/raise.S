// BRKPROBE.EXE's interrupts as DOS raises them. Called from compiled code:
// 32-bit stack slots (calll/retl), arguments from 4(%esp); EBX, ESI, EDI,
// EBP and the segment registers kept.
//
// (ProbeRegs*): AX BX CX DX SI DI BP are loaded from the record (ES from
// its ES field), the interrupt is raised, and every register, the segment
// registers and the flags before and after are stored back.
  .code16

  .macro RAISE name, number
  .section .text.\name,"ax"
  .globl \name
\name:
  pushal
  pushw %ds
  pushw %es
  movl 40(%esp), %ebp           // the record (4 + 32 + 4)
  pushl %ebp
  pushfw
  popw %ss:18(%ebp)             // the flags before
  movw %ss:16(%ebp), %es
  movw %ss:0(%ebp), %ax
  movw %ss:2(%ebp), %bx
  movw %ss:4(%ebp), %cx
  movw %ss:6(%ebp), %dx
  movw %ss:8(%ebp), %si
  movw %ss:10(%ebp), %di
  movw %ss:12(%ebp), %bp
  int $\number
  pushfw
  pushw %bp
  movw %sp, %bp
  movl %ss:4(%bp), %ebp         // the record again
  movw %ax, %ss:0(%ebp)
  movw %bx, %ss:2(%ebp)
  movw %cx, %ss:4(%ebp)
  movw %dx, %ss:6(%ebp)
  movw %si, %ss:8(%ebp)
  movw %di, %ss:10(%ebp)
  popw %ss:12(%ebp)             // BP
  popw %ss:20(%ebp)             // the flags after
  movw %ds, %ss:14(%ebp)
  movw %es, %ss:16(%ebp)
  addw $4, %sp
  popw %es
  popw %ds
  popal
  retl
  .endm

  RAISE ProbeInt23, 0x23
  RAISE ProbeInt24, 0x24

  .section .note.GNU-stack,"",@progbits
