/* The layout of a .COM program: DOS loads the file at offset 0x100 of one
   64 KiB segment, after the program segment prefix, and jumps to its first
   byte. Zeroed data and the stack follow the stored image; start-up checks
   that DOS granted room for them. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(dos_start)

/* The command tail in the program segment prefix: a length, then text. */
dos_command_tail = 0x80;

SECTIONS
{
  . = 0x100;
  .text : {
    KEEP(*(.dos_start))
    *(.text .text.*)
  }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  /* Static constructors would need a runner; the code has none. */
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  ASSERT(SIZEOF(.init_array) == 0, "a static constructor slipped in")
  .bss (NOLOAD) : {
    dos_bss_start = .;
    *(.bss .bss.* COMMON)
    dos_bss_end = .;
  }
  . = ALIGN(16);
  . += 8192;
  dos_stack_top = .;
  /* Paragraphs from the start of the prefix to the top of the stack. */
  dos_paragraphs_needed = (dos_stack_top + 15) / 16;
  ASSERT(dos_stack_top <= 0xFFF0, "the program does not fit in 64 KiB")

  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
