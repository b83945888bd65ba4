// DOOR.exe: stands in for a BBS door in the test of the node batch files.
// It writes DOOR.LOG beside itself: the arguments it was given, a CR LF,
// then every byte of the file that the first names, as the file was when
// the door started.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int count, char** arguments) {
  char log[MAX_PATH + 16];
  const DWORD size = GetModuleFileNameA(nullptr, log, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return 1;
  char* folder_end = std::strrchr(log, '\\');
  std::strcpy(folder_end != nullptr ? folder_end + 1 : log, "DOOR.LOG");
  std::FILE* out = std::fopen(log, "wb");
  if (out == nullptr) return 1;
  for (int i = 1; i < count; ++i) {
    if (i > 1) std::fputc(' ', out);
    std::fputs(arguments[i], out);
  }
  std::fputs("\r\n", out);
  if (count > 1) {
    if (std::FILE* in = std::fopen(arguments[1], "rb")) {
      char block[512];
      std::size_t got;
      while ((got = std::fread(block, 1, sizeof block, in)) != 0) {
        std::fwrite(block, 1, got, out);
      }
      std::fclose(in);
    }
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
