// ATTRAPPE's resident interrupt 14h entry. It runs on the caller's stack
// with interrupts as the INT left them, saves every register, lets the
// reply code answer into a copy of the caller's registers, copies the
// bytes for the caller's buffer to ES:DI, writes the reply into the saved
// registers and returns with the caller's own flags. It never passes a
// call on.
  .code16
  .section .text.resident.int14,"ax"
  .globl AttrappeInt14
AttrappeInt14:
  pushal
  pushw %ds
  pushw %es
  movw %sp, %bp
  // bp: +0 ES +2 DS +4 EDI +8 ESI +12 EBP +16 ESP +20 EBX +24 EDX +28 ECX
  //     +32 EAX +36 IP +38 CS +40 FLAGS
  // The caller's registers as the reply code sees them (bp-20 .. bp-1):
  pushw 40(%bp)                 // Flags
  pushw %es
  pushw %ds
  pushw 12(%bp)                 // BP
  pushw %di
  pushw %si
  pushw %dx
  pushw %cx
  pushw %bx
  pushw %ax
  subw $20, %sp                 // bp-40: the bytes for the caller's buffer
  // The compiled code wants DS = ES = SS, a clear direction flag and no
  // stale high half in ESP.
  movw %ss, %ax
  movw %ax, %ds
  movw %ax, %es
  cld
  pushl %esp
  movzwl %sp, %esp
  pushw $0
  pushw %cs                     // the identification string's segment
  pushl $AttrappeIdString
  leal -40(%bp), %eax
  movzwl %ax, %eax
  pushl %eax
  leal -20(%bp), %eax
  movzwl %ax, %eax
  pushl %eax
  calll _Z16AnswerFossilCallR10FossilRegsPhtt
  addl $16, %esp
  popl %esp
  movw %ax, %cx                 // bytes to store
  movw -4(%bp), %es
  movw -10(%bp), %di
  leaw -40(%bp), %si
  rep movsb
  movw -20(%bp), %ax
  movw %ax, 32(%bp)
  movw -18(%bp), %ax
  movw %ax, 20(%bp)
  movw -16(%bp), %ax
  movw %ax, 28(%bp)
  movw -14(%bp), %ax
  movw %ax, 24(%bp)
  movw -12(%bp), %ax
  movw %ax, 8(%bp)
  movw -10(%bp), %ax
  movw %ax, 4(%bp)
  movw -8(%bp), %ax
  movw %ax, 12(%bp)
  movw -6(%bp), %ax
  movw %ax, 2(%bp)
  movw -4(%bp), %ax
  movw %ax, 0(%bp)
  movw %bp, %sp
  popw %es
  popw %ds
  popal
  iret

  .section .note.GNU-stack,"",@progbits
