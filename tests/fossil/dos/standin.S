// A minimal FOSSIL driver of the tests' own: it answers function 04h with
// the FOSSIL signature and a mark of its own in DX, leaves every other call
// alone, and stays resident.
  .code16
  .section .text.standin,"ax"
StandinInt14:
  cmpb $0x04, %ah
  jne 1f
  movw $0x1954, %ax
  movw $0x051b, %bx
  movw $0x4711, %dx
1:
  iret

  .globl DosMain
DosMain:
  movw $StandinInt14, %dx
  movw $0x2514, %ax
  int $0x21
  movw $__image_end + 15, %dx
  shrw $4, %dx
  movw $0x3100, %ax
  int $0x21

  .section .note.GNU-stack,"",@progbits
