// Calls into DOS through INT 21h, for code built with -m16.
#ifndef HOSTS_DOS_INT21_H_
#define HOSTS_DOS_INT21_H_

#include <cstdint>

namespace hosts::dos {

// The registers a DOS file service takes and returns. Pointers go in DX as
// offsets: a .COM program keeps all its data in the one segment DS names.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;
};

// False when DOS sets the carry flag; then `r.ax` holds its error code.
inline bool call(Registers& r) {
  bool carry;
  // DOS keeps the other registers; SI and DI are listed all the same, as
  // some resident programs hooked into INT 21h are careless with them.
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "=@ccc"(carry)
               :
               : "esi", "edi", "memory");
  return !carry;
}

inline std::uint16_t offset_of(const void* data) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(data));
}

// Set once DOS has called the critical-error handler that prepare_host()
// installs; from then on the file layer reports every close as failed.
extern "C" volatile std::uint8_t dos_critical_error;

// Ends the program with `status` as its ERRORLEVEL.
[[noreturn]] void exit(std::uint8_t status);

}  // namespace hosts::dos

#endif  // HOSTS_DOS_INT21_H_
