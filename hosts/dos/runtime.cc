// All the runtime a DOS build links: start-up, exit, the few memory
// functions the compiler and the standard headers call, and stubs for what
// a freestanding build must never reach.
#include <cstddef>
#include <cstdint>

#include "hosts/dos/int21.h"
#include "rewriter/run_reason.h"

namespace {
// Failure, in the one status the programs' callers already test for.
constexpr auto kStatusFailed =
    static_cast<std::uint8_t>(rewriter::kStatusFailed);
}  // namespace

// DOS enters at offset 0x100 with every segment register on the program
// segment prefix. Before any C++ runs, the start does five things:
// - It makes sure of DOS 3.0 or later and of a 386 or later, as the rest
//   uses DOS 3 calls and 32-bit registers. These checks are written in
//   instructions that an 8086 and DOS 1 know.
// - It makes sure DOS granted the memory that the zeroed data and the stack
//   need. The word at offset 2 of the prefix is the first segment past the
//   grant.
// - It moves the stack to its own place, with the upper half of ESP zero,
//   as 32-bit code expects.
// - It zeroes the data.
// - It calls main with no arguments: the DOS console reads the command
//   tail.
//
// The processor: an 8086 or 80186 keeps bits 12 to 15 of FLAGS set, and a
// 286 in real mode keeps them clear. A 386 lets them be set and cleared.
// Function 30h is there on every DOS: DOS 1 leaves 0 in AL. DOS 1 knows no
// exit status either: it returns from function 4Ch as from any function it
// lacks, and INT 20h then ends the program.
extern "C" [[gnu::naked, gnu::used, gnu::section(".dos_start")]] void
dos_start() {
  asm(".code16\n"
      "  cld\n"
      // DOS 3.0 or later.
      "  movw $0x3000, %ax\n"
      "  int $0x21\n"
      "  cmpb $3, %al\n"
      "  jb 1f\n"
      // Not an 8086 or 80186: bits 12 to 15 can be cleared.
      "  pushf\n"
      "  popw %ax\n"
      "  movw %ax, %cx\n"
      "  andw $0x0fff, %ax\n"
      "  pushw %ax\n"
      "  popf\n"
      "  pushf\n"
      "  popw %ax\n"
      "  andw $0xf000, %ax\n"
      "  cmpw $0xf000, %ax\n"
      "  je 1f\n"
      // Not a 286: they can be set. Then FLAGS as they were.
      "  movw %cx, %ax\n"
      "  orw $0xf000, %ax\n"
      "  pushw %ax\n"
      "  popf\n"
      "  pushf\n"
      "  popw %ax\n"
      "  pushw %cx\n"
      "  popf\n"
      "  testw $0xf000, %ax\n"
      "  jz 1f\n"
      // The memory; from here on, 32-bit code.
      "  movw 2, %ax\n"
      "  movw %cs, %bx\n"
      "  subw %bx, %ax\n"
      "  cmpw $dos_paragraphs_needed, %ax\n"
      "  jb 1f\n"
      "  movl $dos_stack_top, %esp\n"
      "  movw $dos_bss_start, %di\n"
      "  movw $dos_bss_end, %cx\n"
      "  subw %di, %cx\n"
      "  xorw %ax, %ax\n"
      "  rep stosb\n"
      "  pushl $0\n"
      "  pushl $0\n"
      "  calll main\n"
      "  movb $0x4c, %ah\n"
      "  int $0x21\n"
      // Failed: 255.
      "1:\n"
      "  movw $0x4cff, %ax\n"
      "  int $0x21\n"
      "  int $0x20\n"
      ".code16gcc\n");
}

namespace hosts::dos {

void exit(std::uint8_t status) {
  Registers r;
  r.ax = static_cast<std::uint16_t>(0x4C00 | status);
  call(r);
  __builtin_unreachable();
}

}  // namespace hosts::dos

extern "C" {

void* memcpy(void* to, const void* from, std::size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  while (size-- != 0) *out++ = *in++;
  return to;
}

void* memmove(void* to, const void* from, std::size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (out < in) {
    while (size-- != 0) *out++ = *in++;
  } else {
    while (size-- != 0) out[size] = in[size];
  }
  return to;
}

void* memset(void* to, int value, std::size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  while (size-- != 0) *out++ = static_cast<unsigned char>(value);
  return to;
}

int memcmp(const void* a, const void* b, std::size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (; size != 0; --size, ++x, ++y) {
    if (*x != *y) return *x < *y ? -1 : 1;
  }
  return 0;
}

void* memchr(const void* data, int value, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  const auto wanted = static_cast<unsigned char>(value);
  for (; size != 0; --size, ++p) {
    if (*p == wanted) return const_cast<unsigned char*>(p);
  }
  return nullptr;
}

std::size_t strlen(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  return size;
}

// A call of a pure virtual function, or a standard header's range check
// that would throw: neither can happen in correct code, and neither may
// pass for success.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the names the ABI calls
void __cxa_pure_virtual() { hosts::dos::exit(kStatusFailed); }

}  // extern "C"

namespace std {
// The standard header declares it noreturn, as hosts::dos::exit is.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
void __throw_out_of_range_fmt(const char* /*format*/, ...) {
  hosts::dos::exit(kStatusFailed);
}
}  // namespace std
