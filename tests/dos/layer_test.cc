// LAYERTST.COM: calls each operation of the DOS file layer directly, errors
// included, and prints "N passed, M failed" for the host to read.
//   LAYERTST F   in an empty folder on a mounted host folder
//   LAYERTST R   where RO.DAT holds "KEEP" and is marked read-only
//   LAYERTST D   on a disk with less than 16 KiB free
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dos/int21.h"
#include "rewriter/host_file_services.h"

extern "C" const unsigned char dos_command_tail[];

namespace {

using rewriter::FileAttributes;
using rewriter::Handle;
using rewriter::HostFileServices;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::kNoHandle;

int passed = 0;
int failed = 0;

void print(const char* text, std::size_t size) {
  dos::Registers r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = static_cast<std::uint16_t>(size);
  r.dx = dos::offset_of(text);
  dos::call(r);
}

// The runtime has no strlen: the core never needs one.
void print(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  print(text, size);
}

void print_number(int n) {
  char digits[8];
  std::size_t at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  print(digits + at, sizeof digits - at);
}

void check(bool ok, const char* what) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  print("FAILED: ");
  print(what);
  print("\r\n");
}

bool is(const IoResult& result, std::size_t count, IoStatus status) {
  return result.count == count && result.status == status;
}

// Everything of the file name, read back through a fresh handle.
std::string_view read_back(HostFileServices& files, const char* name,
                           char* buffer) {
  const Handle handle = files.open_read(name);
  if (handle == kNoHandle) return "(no handle)";
  const IoResult got = files.read(handle, buffer, 512);
  files.close(handle);
  return got.status == IoStatus::ok ? std::string_view(buffer, got.count)
                                    : "(refused)";
}

class NoNames final : public rewriter::NameSink {
 public:
  void take(const char*) override { ++count; }
  int count = 0;
};

void folder_checks(HostFileServices& files) {
  char buffer[512];
  check(files.attributes("NOFILE.TXT") == FileAttributes::missing,
        "a missing file is missing");
  check(files.attributes("NODIR\\X.TXT") == FileAttributes::missing,
        "a file in a missing folder is missing");
  check(files.open_read("NOFILE.TXT") == kNoHandle,
        "a missing file cannot be read");
  check(files.open_write("NOFILE.TXT") == kNoHandle,
        "a missing file cannot be written");

  Handle handle = files.create("LAYER.TMP");
  check(handle != kNoHandle, "create makes a new file");
  check(is(files.write(handle, "HELLO", 5), 5, IoStatus::ok),
        "a write takes all its bytes");
  check(!files.is_character_device(handle), "a file is no device");
  check(files.close(handle), "a close succeeds");
  check(files.create("LAYER.TMP") == kNoHandle,
        "create refuses a name that is taken");
  check(read_back(files, "LAYER.TMP", buffer) == "HELLO",
        "create left the file alone");
  check(files.attributes("LAYER.TMP") == FileAttributes::writable,
        "a new file is writable");
  check(files.attributes("layer.tmp") == FileAttributes::writable,
        "names are case-blind");

  handle = files.open_read("LAYER.TMP");
  check(handle != kNoHandle, "a file opens for reading");
  check(is(files.read(handle, buffer, 512), 5, IoStatus::ok),
        "a read gets what there is");
  check(is(files.read(handle, buffer, 512), 0, IoStatus::ok),
        "a read at the end gets nothing");
  check(files.write(handle, "X", 1).status == IoStatus::refused,
        "a handle for reading does not write");
  check(files.close(handle), "a close after reading succeeds");

  handle = files.open_write("LAYER.TMP");
  check(handle != kNoHandle, "a file opens for writing");
  check(is(files.write(handle, "AB", 2), 2, IoStatus::ok), "a second write");
  check(files.cut_to_zero(handle), "a cut succeeds");
  check(is(files.write(handle, "C", 1), 1, IoStatus::ok),
        "a write after the cut");
  check(files.close(handle), "a close after writing succeeds");
  check(read_back(files, "LAYER.TMP", buffer) == "C",
        "the cut emptied the file from its start");

  check(files.attributes("LAYERDIR") == FileAttributes::writable,
        "a folder exists");
  check(files.open_write("LAYERDIR") == kNoHandle,
        "a folder does not open for writing");
  check(files.create("LAYERDIR") == kNoHandle,
        "create refuses a folder's name");

  handle = files.open_read("NUL");
  check(handle != kNoHandle, "NUL opens");
  check(files.is_character_device(handle), "NUL is a character device");
  files.close(handle);

  constexpr Handle kNeverOpened = 57;
  check(!files.close(kNeverOpened), "a handle never opened does not close");
  check(files.read(kNeverOpened, buffer, 1).status == IoStatus::refused,
        "a handle never opened does not read");

  NoNames names;
  check(files.list_names(names) && names.count == 0,
        "the listing succeeds and adds nothing");
}

void read_only_checks(HostFileServices& files) {
  char buffer[512];
  check(files.attributes("RO.DAT") == FileAttributes::read_only,
        "a read-only file is reported so");
  check(files.open_write("RO.DAT") == kNoHandle,
        "a read-only file does not open for writing");
  check(read_back(files, "RO.DAT", buffer) == "KEEP",
        "a read-only file reads, unchanged");
}

void full_disk_checks(HostFileServices& files) {
  static char block[512];
  const Handle handle = files.create("FULL.TMP");
  check(handle != kNoHandle, "create on a nearly full disk");
  IoResult put{};
  int blocks = 0;
  do {
    put = files.write(handle, block, sizeof block);
  } while (put.status == IoStatus::ok && ++blocks < 64);
  check(put.status == IoStatus::refused && put.count < sizeof block,
        "a full disk refuses the write that does not fit");
  check(blocks < 64, "the disk filled up");
  files.close(handle);
}

}  // namespace

int main() {
  HostFileServices files;
  rewriter::prepare_host();
  const std::string_view tail(
      reinterpret_cast<const char*>(dos_command_tail + 1),
      dos_command_tail[0]);
  if (tail.find('F') != std::string_view::npos) folder_checks(files);
  if (tail.find('R') != std::string_view::npos) read_only_checks(files);
  if (tail.find('D') != std::string_view::npos) full_disk_checks(files);
  print_number(passed);
  print(" passed, ");
  print_number(failed);
  print(" failed\r\n");
  return failed == 0 ? 0 : 1;
}
