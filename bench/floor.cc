// The floor: the least a program can do for this job. It copies
// dorinfo1.def to dorinfo2.def in 512-byte blocks and does nothing else.
#include <fcntl.h>
#include <unistd.h>

int main() {
  const int in = ::open("dorinfo1.def", O_RDONLY);
  const int out = ::open("dorinfo2.def", O_WRONLY | O_CREAT | O_TRUNC, 0666);
  char block[512];
  ssize_t got;
  while ((got = ::read(in, block, sizeof block)) > 0) {
    if (::write(out, block, static_cast<size_t>(got)) != got) return 255;
  }
  ::close(in);
  return ::close(out) == 0 ? 0 : 255;
}
