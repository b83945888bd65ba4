// Starting another program from a DOS test program (EXEC, function 4B00h),
// for LAYERTST.COM and ERRTO.COM.
#ifndef TESTS_DOS_EXECUTE_H_
#define TESTS_DOS_EXECUTE_H_

#include <cstdint>

#include "hosts/dos/int21.h"

namespace tests::dos {

inline std::uint16_t code_segment() {
  std::uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

// Where the stack pointer is kept while the other program runs.
inline std::uint32_t saved_stack = 0;

// Runs program with tail as its command tail (a length byte, the text and
// a CR) and its ERRORLEVEL in *status; false when DOS would not start it.
// Older DOS versions lose every register in EXEC, the stack included, so
// the stack pointer is kept where CS can find it. The caller must have
// given DOS back the memory it does not need.
inline bool execute(const char* program, const char* tail,
                    std::uint16_t* status) {
  static std::uint16_t block[7] = {};
  const std::uint16_t segment = code_segment();
  block[0] = 0;  // the parent's environment
  block[1] = hosts::dos::offset_of(tail);
  block[2] = segment;
  block[3] = block[5] = 0x5C;  // the prefix's own, empty FCBs
  block[4] = block[6] = segment;
  std::uint16_t ax = 0x4B00;
  bool carry;
  asm volatile(
      "pushl %%ebp\n"
      "movl %%esp, %%cs:%[saved]\n"
      "int $0x21\n"
      "movw %%cs, %%bx\n"
      "movw %%bx, %%ss\n"
      "movl %%cs:%[saved], %%esp\n"
      "movw %%bx, %%ds\n"
      "movw %%bx, %%es\n"
      "popl %%ebp\n"
      : "+a"(ax), "=@ccc"(carry), [saved] "=m"(saved_stack)
      : "d"(hosts::dos::offset_of(program)), "b"(hosts::dos::offset_of(block))
      : "ecx", "esi", "edi", "memory");
  if (carry) return false;
  hosts::dos::Registers r;
  r.ax = 0x4D00;
  hosts::dos::call(r);
  *status = r.ax & 0xFF;
  return true;
}

}  // namespace tests::dos

#endif  // TESTS_DOS_EXECUTE_H_
