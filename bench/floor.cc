// The floor: the least a program can do for this job. It opens
// dorinfo1.def and dorinfo2.def, copies 512-byte blocks from one to the
// other, closes both and ends, with no C library at all: its own entry
// point and the system call instruction itself (Linux on x86-64).
namespace {

constexpr long kRead = 0;
constexpr long kWrite = 1;
constexpr long kOpen = 2;
constexpr long kClose = 3;
constexpr long kExit = 60;
constexpr long kWriteOnly = 01;
constexpr long kCreate = 0100;
constexpr long kTruncate = 01000;

long system_call(long number, long first = 0, long second = 0, long third = 0) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(first), "S"(second), "d"(third)
               : "rcx", "r11", "memory");
  return result;
}

long address(const void* pointer) { return reinterpret_cast<long>(pointer); }

}  // namespace

extern "C" [[noreturn]] void _start() {
  const long in = system_call(kOpen, address("dorinfo1.def"), 0);
  const long out = system_call(kOpen, address("dorinfo2.def"),
                               kWriteOnly | kCreate | kTruncate, 0666);
  char block[512];
  long status = 0;
  long got;
  while ((got = system_call(kRead, in, address(block), sizeof block)) > 0) {
    if (system_call(kWrite, out, address(block), got) != got) {
      status = 255;
      break;
    }
  }
  system_call(kClose, in);
  if (system_call(kClose, out) != 0) status = 255;
  system_call(kExit, status);
  __builtin_unreachable();
}
