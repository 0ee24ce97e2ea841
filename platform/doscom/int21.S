// DOS services for the -m16 programs. Called from compiled code: 32-bit
// stack slots (calll/retl), arguments from 4(%esp), EBX ESI EDI EBP and the
// segment registers kept.
  .code16
  .text

  .section .text.Int21Write,"ax"
  .globl Int21Write
Int21Write:                     // (handle, data, n)
  pushl %ebx
  movw 8(%esp), %bx
  movw 12(%esp), %dx
  movw 16(%esp), %cx
  movb $0x40, %ah
  int $0x21
  popl %ebx
  retl

  .section .text.Int21Exit,"ax"
  .globl Int21Exit
Int21Exit:                      // (code)
  movb 4(%esp), %al
  movb $0x4c, %ah
  int $0x21

  .section .text.Int21Keep,"ax"
  .globl Int21Keep
Int21Keep:                      // (code, paragraphs)
  movb 4(%esp), %al
  movw 8(%esp), %dx
  movb $0x31, %ah
  int $0x21

  .section .text.Int21GetVector,"ax"
  .globl Int21GetVector
Int21GetVector:                 // (number) -> segment << 16 | offset
  pushl %ebx
  pushw %es
  movb 10(%esp), %al
  movb $0x35, %ah
  int $0x21
  movw %es, %ax
  shll $16, %eax
  movw %bx, %ax
  popw %es
  popl %ebx
  retl

  .section .text.Int21SetVector,"ax"
  .globl Int21SetVector
Int21SetVector:                 // (number, segment << 16 | offset)
  pushw %ds
  movb 6(%esp), %al
  movw 10(%esp), %dx
  movw 12(%esp), %ds
  movb $0x25, %ah
  int $0x21
  popw %ds
  retl

  .section .text.Int21FreeEnvironment,"ax"
  .globl Int21FreeEnvironment
Int21FreeEnvironment:
  pushw %es
  xorw %ax, %ax
  xchgw %ax, %ds:0x2c           // the prefix's environment segment
  testw %ax, %ax
  jz 1f
  movw %ax, %es
  movb $0x49, %ah
  int $0x21
1:
  popw %es
  retl

  .section .text.ProgramSegment,"ax"
  .globl ProgramSegment
ProgramSegment:
  xorl %eax, %eax
  movw %cs, %ax
  retl

  .section .text.Int21ResizeBlock,"ax"
  .globl Int21ResizeBlock
Int21ResizeBlock:               // (segment, paragraphs) -> 0 or error
  pushl %ebx
  pushw %es
  movw 10(%esp), %es
  movw 14(%esp), %bx
  movb $0x4a, %ah
  int $0x21
  jc 1f
  xorw %ax, %ax
1:
  movzwl %ax, %eax
  popw %es
  popl %ebx
  retl

  .section .text.Int21LargestFreeBlock,"ax"
  .globl Int21LargestFreeBlock
Int21LargestFreeBlock:
  pushl %ebx
  movw $0xffff, %bx             // more than there can be: DOS says how much
  movb $0x48, %ah
  int $0x21
  jnc 1f                        // got it after all: give it back
  movzwl %bx, %eax
  popl %ebx
  retl
1:
  pushw %es
  movw %ax, %es
  movb $0x49, %ah
  int $0x21
  popw %es
  movl $0xffff, %eax
  popl %ebx
  retl

  .section .text.Int21FirstMcb,"ax"
  .globl Int21FirstMcb
Int21FirstMcb:
  pushl %ebx
  pushw %es
  movb $0x52, %ah               // list of lists; the word before it
  int $0x21
  xorl %eax, %eax
  movw %es:-2(%bx), %ax
  popw %es
  popl %ebx
  retl

  .section .text.PeekByte,"ax"
  .globl PeekByte
PeekByte:                       // (segment, offset)
  pushl %ebx
  pushw %es
  movw 10(%esp), %es
  movw 14(%esp), %bx
  xorl %eax, %eax
  movb %es:(%bx), %al
  popw %es
  popl %ebx
  retl

  .section .text.PeekWord,"ax"
  .globl PeekWord
PeekWord:                       // (segment, offset)
  pushl %ebx
  pushw %es
  movw 10(%esp), %es
  movw 14(%esp), %bx
  xorl %eax, %eax
  movw %es:(%bx), %ax
  popw %es
  popl %ebx
  retl

// uint16_t Int14Call(IntRegs* regs): AX BX CX DX SI DI BP DS ES Flags at
// offsets 0..18.
  .set ARITH_FLAGS, 0x0cd5      // OF DF SF ZF AF PF CF
  .section .text.Int14Call,"ax"
  .globl Int14Call
Int14Call:
  pushal
  pushw %ds
  pushw %es
  pushfw                        // ours, back before returning
  movw 42(%esp), %bx            // regs (4 + 32 + 6)
  pushw %bx
  pushfw
  popw %ax
  andw $~ARITH_FLAGS, %ax
  movw 18(%bx), %cx
  andw $ARITH_FLAGS, %cx
  orw %cx, %ax
  pushw %ax                     // kept: the flags of the call
  pushw %ax                     // for popfw
  pushw 14(%bx)                 // DS, loaded last
  movw 16(%bx), %es
  movw 0(%bx), %ax
  movw 4(%bx), %cx
  movw 6(%bx), %dx
  movw 8(%bx), %si
  movw 10(%bx), %di
  movw 12(%bx), %bp
  movw 2(%bx), %bx
  popw %ds
  popfw
  int $0x14
  pushfw
  pushw %ds
  pushw %bx
  pushw %bp
  movw %sp, %bp
  // bp: +0 BP +2 BX +4 DS +6 flags after +8 flags of the call +10 regs
  //     +12 our flags +14 our ES +16 our DS +18 pushal (EAX at +46)
  movw 16(%bp), %ds
  movw 10(%bp), %bx
  movw %ax, 0(%bx)
  movw %cx, 4(%bx)
  movw %dx, 6(%bx)
  movw %si, 8(%bx)
  movw %di, 10(%bx)
  movw %es, 16(%bx)
  movw 0(%bp), %ax
  movw %ax, 12(%bx)
  movw 2(%bp), %ax
  movw %ax, 2(%bx)
  movw 4(%bp), %ax
  movw %ax, 14(%bx)
  movw 6(%bp), %ax
  movw %ax, 18(%bx)
  movzwl 8(%bp), %eax
  movl %eax, 46(%bp)            // the result, through popal
  addw $12, %sp
  popfw
  popw %es
  popw %ds
  popal
  retl

  .section .note.GNU-stack,"",@progbits
