// BIOS and DOS calls of DOSTOOL.COM beyond the shared ones. Called from
// compiled code: 32-bit stack slots (calll/retl), arguments from 4(%esp),
// EBX ESI EDI EBP and the segment registers kept.
  .code16
  .text

  .section .text.ToolPokeByte,"ax"
  .globl ToolPokeByte
ToolPokeByte:                   // (segment, offset, value)
  pushl %ebx
  pushw %es
  movw 10(%esp), %es
  movw 14(%esp), %bx
  movb 18(%esp), %al
  movb %al, %es:(%bx)
  popw %es
  popl %ebx
  retl

  .section .text.ToolStuffKey,"ax"
  .globl ToolStuffKey
ToolStuffKey:                   // (scan << 8 | ascii) -> 0 stored, 1 full
  movw 4(%esp), %cx
  movb $0x05, %ah
  int $0x16
  movzbl %al, %eax
  retl

  .section .text.ToolReadKey,"ax"
  .globl ToolReadKey
ToolReadKey:                    // -> scan << 8 | ascii, waiting for one
  xorb %ah, %ah
  int $0x16
  movzwl %ax, %eax
  retl

  .section .text.ToolKeyWaiting,"ax"
  .globl ToolKeyWaiting
ToolKeyWaiting:                 // -> 1 when a key is waiting, else 0
  movb $0x01, %ah
  int $0x16
  movl $0, %eax
  jz 1f
  incl %eax
1:
  retl

  .section .text.ToolMoveKeyBuffer,"ax"
  .globl ToolMoveKeyBuffer
ToolMoveKeyBuffer:              // (start, end): offsets in segment 0040h
  pushw %es
  movw $0x40, %ax
  movw %ax, %es
  movw 6(%esp), %ax
  movw 10(%esp), %dx
  cli                           // the keyboard interrupt sees all or none
  movw %ax, %es:0x80
  movw %dx, %es:0x82
  movw %ax, %es:0x1a            // empty: head = tail = start
  movw %ax, %es:0x1c
  sti
  popw %es
  retl

  .section .text.ToolCreate,"ax"
  .globl ToolCreate
ToolCreate:                     // (name) -> handle, or 0xFFFF
  movw 4(%esp), %dx
  xorw %cx, %cx
  movb $0x3c, %ah
  int $0x21
  jnc 1f
  movw $0xffff, %ax
1:
  movzwl %ax, %eax
  retl

  .section .text.ToolWrite,"ax"
  .globl ToolWrite
ToolWrite:                      // (handle, data, n) -> bytes written, or 0xFFFF
  pushl %ebx
  movw 8(%esp), %bx
  movw 12(%esp), %dx
  movw 16(%esp), %cx
  movb $0x40, %ah
  int $0x21
  jnc 1f
  movw $0xffff, %ax
1:
  movzwl %ax, %eax
  popl %ebx
  retl

  .section .text.ToolClose,"ax"
  .globl ToolClose
ToolClose:                      // (handle)
  pushl %ebx
  movw 8(%esp), %bx
  movb $0x3e, %ah
  int $0x21
  popl %ebx
  retl

  .section .note.GNU-stack,"",@progbits
