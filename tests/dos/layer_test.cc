// LAYERTST.COM: calls each operation of the DOS file layer directly, errors
// included, and prints "N passed, M failed" for the host to read.
//   LAYERTST F   in an empty folder on a mounted host folder
//   LAYERTST R   where RO.DAT holds "KEEP" and is marked read-only
//   LAYERTST C   where OLD.DAT holds 600 bytes
//   LAYERTST D   on a disk with less than 16 KiB free
//   LAYERTST Z   on a disk with no room left
//   LAYERTST M   beside RATEHI.COM and a DORINFO1.DEF: runs RATEHI with too
//                little memory, then with enough
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "hosts/dos/int21.h"
#include "hosts/host_file_services.h"
#include "hosts/host_telling.h"
#include "rewriter/rate_rules.h"
#include "rewriter/rewrite_run.h"
#include "tests/dos/execute.h"

extern "C" const unsigned char dos_command_tail[];

// For the INT 21h hook below, which finds them by name: DOS's own handler
// as offset and segment, and what the hook makes of DOS: whether it
// refuses 4300h (the attributes of a name), reports the default drive full
// (3600h), lets each write (40h) take a byte fewer than asked, and tells
// the date of a file's last change (5700h) a day later.
extern "C" {
volatile std::uint16_t layer_dos_handler[2];
volatile std::uint8_t layer_refuse_attributes;
volatile std::uint8_t layer_full_drive;
volatile std::uint8_t layer_short_writes;
volatile std::uint8_t layer_next_day;
}

namespace {

using hosts::HostFileServices;
using rewriter::FileFacts;
using rewriter::FileKind;
using rewriter::Handle;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::kNoHandle;
using rewriter::Opened;
using rewriter::Refusal;

int passed = 0;
int failed = 0;

void print(const char* text, std::size_t size) {
  hosts::dos::Registers r;
  r.ax = 0x4000;
  r.bx = 1;
  r.cx = static_cast<std::uint16_t>(size);
  r.dx = hosts::dos::offset_of(text);
  hosts::dos::call(r);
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
  const Handle handle = files.open_read(name).handle;
  if (handle == kNoHandle) return "(no handle)";
  const IoResult got = files.read(handle, buffer, 512);
  files.close(handle);
  return got.status == IoStatus::ok ? std::string_view(buffer, got.count)
                                    : "(refused)";
}

class NoNames final : public rewriter::NameSink {
 public:
  void take(const char* /*name*/) override { ++count; }
  int count = 0;
};

// What the handler of a critical error answers DOS, called as DOS calls it.
std::uint8_t critical_error_answer() {
  std::uint16_t ax = 0;
  asm volatile("int $0x24" : "+a"(ax) : : "memory");
  return static_cast<std::uint8_t>(ax);
}

// The read-only bit of name, as DOS keeps it; nullopt for no such file.
std::optional<bool> read_only_bit(const char* name) {
  hosts::dos::Registers r;
  r.ax = 0x4300;
  r.dx = hosts::dos::offset_of(name);
  if (!hosts::dos::call(r)) return std::nullopt;
  return (r.cx & 0x01) != 0;
}

std::uint16_t vector_segment(std::uint8_t vector) {
  std::uint16_t segment;
  hosts::dos::Registers r;
  r.ax = static_cast<std::uint16_t>(0x3500 | vector);
  asm volatile(
      "pushw %%es\n"
      "int $0x21\n"
      "movw %%es, %0\n"
      "popw %%es\n"
      : "=r"(segment), "+a"(r.ax)
      :
      : "ebx", "memory");
  return segment;
}

// Refuses 4300h with "access denied" while layer_refuse_attributes is set,
// as a network drive may after the open; reports no free cluster on the
// default drive while layer_full_drive is set; makes every write of some
// bytes take one fewer while layer_short_writes is set, as a drive that
// reported room it did not have; and tells the date of a file's last
// change a day later, at the same time, while layer_next_day is set. Hands
// every other call to DOS. DS may not be this program's here; CS is.
[[gnu::naked]] void refusing_dos() {
  asm(".code16\n"
      "  cmpb $0, %cs:layer_refuse_attributes\n"
      "  je 2f\n"
      "  cmpw $0x4300, %ax\n"
      "  jne 2f\n"
      "  movw $5, %ax\n"
      "  sti\n"
      "  stc\n"
      "  lret $2\n"
      "2:\n"
      "  cmpb $0, %cs:layer_full_drive\n"
      "  je 3f\n"
      "  cmpb $0x36, %ah\n"
      "  jne 3f\n"
      "  movw $1, %ax\n"     // a sector a cluster,
      "  xorw %bx, %bx\n"    // none of them free,
      "  movw $512, %cx\n"   // of 512 bytes,
      "  movw $2847, %dx\n"  // on a 1.44 MB floppy
      "  sti\n"
      "  clc\n"
      "  lret $2\n"
      "3:\n"
      "  cmpb $0, %cs:layer_short_writes\n"
      "  je 4f\n"
      "  cmpb $0x40, %ah\n"
      "  jne 4f\n"
      "  jcxz 1f\n"  // a write of nothing cuts the file: left alone
      "  decw %cx\n"
      "  jmp 1f\n"
      "4:\n"
      "  cmpb $0, %cs:layer_next_day\n"
      "  je 1f\n"
      "  cmpw $0x5700, %ax\n"
      "  jne 1f\n"
      "  pushfw\n"
      "  lcallw *%cs:layer_dos_handler\n"
      "  incw %dx\n"  // keeps the carry DOS set
      "  sti\n"
      "  lret $2\n"
      "1:\n"
      "  ljmpw *%cs:layer_dos_handler\n"
      ".code16gcc\n");
}

// Puts the hook in INT 21h's place, or DOS's handler back.
void hook_dos(bool on) {
  if (on) {
    std::uint16_t segment;
    std::uint16_t offset;
    asm volatile(
        "pushw %%es\n"
        "int $0x21\n"
        "movw %%es, %0\n"
        "popw %%es\n"
        : "=r"(segment), "=b"(offset)
        : "a"(std::uint16_t{0x3521})
        : "memory");
    layer_dos_handler[0] = offset;
    layer_dos_handler[1] = segment;
    hosts::dos::Registers r;
    r.ax = 0x2521;
    r.dx = hosts::dos::offset_of(reinterpret_cast<const void*>(refusing_dos));
    hosts::dos::call(r);
    return;
  }
  std::uint16_t ax = 0x2521;
  asm volatile(
      "pushw %%ds\n"
      "movw %w2, %%ds\n"
      "int $0x21\n"
      "popw %%ds\n"
      : "+a"(ax)
      : "d"(layer_dos_handler[0]), "r"(layer_dos_handler[1])
      : "memory");
}

// A file that opens, but whose attributes DOS then will not tell, may be
// read-only: it is no door file, and its handle goes.
void untold_attributes_checks(HostFileServices& files, const char* name) {
  const Handle first = files.open_read(name).handle;
  check(first != kNoHandle && files.close(first), "a file opens and closes");
  hook_dos(true);
  layer_refuse_attributes = 1;
  const Handle written = files.open_write(name).handle;
  const Handle read = files.open_read(name).handle;
  layer_refuse_attributes = 0;
  hook_dos(false);
  check(written == kNoHandle, "untold attributes: no output");
  check(read == kNoHandle, "untold attributes: no input");
  const Handle again = files.open_read(name).handle;
  check(again == first, "untold attributes: no handle left open");
  files.close(again);
}

// What a drive tells and does that only the hook makes it do here: the
// room asked before a write is asked for files alone, a write that takes
// fewer bytes than asked is a full disk, and a file's modification time holds
// the date of its last change as well as the time. name is a file that may be
// written.
void hooked_drive_checks(HostFileServices& files, const char* name) {
  hook_dos(true);
  layer_full_drive = 1;
  const Handle device = files.open_write("NUL").handle;
  check(device != kNoHandle &&
            is(files.write(device, "HELLO", 5), 5, IoStatus::ok),
        "a full default drive: a device takes a write all the same");
  files.close(device);
  Handle handle = files.open_write(name).handle;
  check(handle != kNoHandle && files.truncate(handle, name) &&
            is(files.write(handle, "HELLO", 5), 0, IoStatus::no_room),
        "a full default drive: a file takes no write, for want of room");
  files.close(handle);
  layer_full_drive = 0;

  layer_short_writes = 1;
  handle = files.open_write(name).handle;
  check(handle != kNoHandle &&
            is(files.write(handle, "HELLO", 5), 4, IoStatus::no_room),
        "a write that takes fewer bytes than asked: for want of room");
  files.close(handle);
  layer_short_writes = 0;

  const Opened input = files.open_read(name);
  layer_next_day = 1;
  const auto later = files.state(input.handle);
  layer_next_day = 0;
  hook_dos(false);
  check(input.handle != kNoHandle && later &&
            later->length == input.facts.state.length &&
            later->modified != input.facts.state.modified,
        "the same time of day on another date is another modification time");
  files.close(input.handle);
}

// A whole run where a drive takes fewer bytes than asked, as a full disk
// does: the door is not started, and the sysop reads that the disk is full.
void short_write_run_checks(HostFileServices& files) {
  const Handle input = files.create("DORINFO1.DEF", nullptr).handle;
  static const char kNode[] = "COM1\r\n2400 BAUD,N,8,1\r\nJOHN\r\n";
  check(input != kNoHandle &&
            is(files.write(input, kNode, sizeof kNode - 1), sizeof kNode - 1,
               IoStatus::ok) &&
            files.close(input),
        "an input for the run");
  hook_dos(true);
  layer_short_writes = 1;
  const rewriter::RunOutcome outcome = rewrite_run(files, rewriter::kRateHi);
  layer_short_writes = 0;
  hook_dos(false);
  check(outcome.status == rewriter::kStatusFailed,
        "writes that take fewer bytes: status 255");
  check(outcome.reason == rewriter::Reason::disk_full,
        "writes that take fewer bytes: the disk is full");
  for (const char* name : {"DORINFO1.DEF", "DORINFO2.DEF"}) {
    hosts::dos::Registers remove;
    remove.ax = 0x4100;
    remove.dx = hosts::dos::offset_of(name);
    hosts::dos::call(remove);
  }
}

// name holds five bytes or more, on a folder or an image that may ignore
// the write of zero bytes that cuts a file.
void cut_checks(HostFileServices& files, const char* name) {
  char buffer[512];
  const Opened opened = files.open_write(name);
  const Handle handle = opened.handle;
  check(handle != kNoHandle, "a file opens for writing");
  check(opened.facts.kind == FileKind::regular, "a file is no device");
  check(!opened.facts.read_only && !opened.facts.identified,
        "a writable file, of one name as every file here");
  FileFacts found;
  check(files.look(name, handle, found) && found.state.length >= 5U,
        "the name is the open file's");
  check(found.state == opened.facts.state,
        "the open told the length and modification time");
  check(!files.look("NOFILE.TXT", handle, found), "a missing name is not");
  check(is(files.write(handle, "AB", 2), 2, IoStatus::ok), "a write");
  check(files.truncate(handle, name), "a cut succeeds");
  check(files.state(handle)->length == 0U, "the cut left no byte");
  check(is(files.write(handle, "C", 1), 1, IoStatus::ok),
        "a write after the cut");
  check(files.look(name, handle, found) && found.state.length == 1U,
        "the length after the cut and a write");
  check(files.close(handle), "a close after writing succeeds");
  check(read_back(files, name, buffer) == "C",
        "the cut emptied the file from its start");
  check(read_only_bit(name) == false, "the cut file keeps its attributes");
}

void handler_checks(HostFileServices& files) {
  check(vector_segment(0x23) == tests::dos::code_segment(),
        "Ctrl-Break is handled");
  check(vector_segment(0x24) == tests::dos::code_segment(),
        "critical errors are handled");
  Handle handle = files.create("CRIT.TMP", nullptr).handle;
  check(files.close(handle), "a close before any critical error succeeds");
  check(critical_error_answer() == 3, "a critical error fails the call");
  // A kernel may report success after a failed call; the run must not.
  handle = files.open_write("CRIT.TMP").handle;
  check(handle != kNoHandle, "a file opens after a critical error");
  check(!files.close(handle), "after a critical error no close succeeds");
  hosts::dos::dos_critical_error = 0;  // for the checks that follow
  // Returns at once if the break is ignored; DOS would end the program
  // otherwise, and the summary would never be printed.
  asm volatile("int $0x23" : : : "memory");
  check(true, "Ctrl-Break does not end the run");
}

void folder_checks(HostFileServices& files) {
  handler_checks(files);
  char buffer[512];
  check(!files.exists("NOFILE.TXT"), "a missing file is missing");
  check(!files.exists("NODIR\\X.TXT"), "a file in a missing folder is missing");
  check(files.open_read("NOFILE.TXT").handle == kNoHandle,
        "a missing file cannot be read");
  check(files.open_write("NOFILE.TXT").handle == kNoHandle,
        "a missing file cannot be written");
  check(files.last_error().refusal == Refusal::missing &&
            files.last_error().code == 2,
        "a missing file is told missing, with DOS's code");
  check(hosts::host_cause(2) == "file not found", "DOS's code in words");
  check(hosts::host_cause(0x99).empty() && hosts::host_cause(0).empty(),
        "no words for a code without any");
  check(hosts::host_folder() == "C:\\", "the folder is the drive's root");

  Handle handle = files.create("LAYER.TMP", nullptr).handle;
  check(handle != kNoHandle, "create makes a new file");
  check(is(files.write(handle, "HELLO", 5), 5, IoStatus::ok),
        "a write takes all its bytes");
  check(files.close(handle), "a close succeeds");
  check(files.create("LAYER.TMP", nullptr).handle == kNoHandle,
        "create refuses a name that is taken");
  check(read_back(files, "LAYER.TMP", buffer) == "HELLO",
        "create left the file alone");
  check(read_only_bit("LAYER.TMP") == false, "a new file is writable");
  check(read_only_bit("layer.tmp") == false, "names are case-blind");

  handle = files.open_read("LAYER.TMP").handle;
  check(handle != kNoHandle, "a file opens for reading");
  check(is(files.read(handle, buffer, 512), 5, IoStatus::ok),
        "a read gets what there is");
  check(is(files.read(handle, buffer, 512), 0, IoStatus::ok),
        "a read at the end gets nothing");
  check(files.write(handle, "X", 1).status == IoStatus::refused,
        "a handle for reading does not write");
  check(files.close(handle), "a close after reading succeeds");

  // What a run takes of its input at the open and compares at the close:
  // the length and the time of the last change, asked without moving the
  // file pointer.
  const Opened input = files.open_read("LAYER.TMP");
  handle = input.handle;
  const auto opened = files.state(handle);
  check(opened == input.facts.state, "the open told the state");
  check(opened && opened->length == 5U, "the length of an open file");
  check(is(files.read(handle, buffer, 512), 5, IoStatus::ok),
        "asking the state leaves the file pointer");
  check(files.state(handle) == opened, "reading changes no state");
  check(files.close(handle), "a close after asking the state succeeds");

  cut_checks(files, "LAYER.TMP");
  untold_attributes_checks(files, "LAYER.TMP");
  hooked_drive_checks(files, "LAYER.TMP");
  short_write_run_checks(files);

  check(files.exists("LAYERDIR"), "a folder exists");
  check(files.open_write("LAYERDIR").handle == kNoHandle,
        "a folder does not open for writing");
  check(files.last_error().refusal == Refusal::folder,
        "a folder refused is told a folder");
  check(files.create("LAYERDIR", nullptr).handle == kNoHandle,
        "create refuses a folder's name");

  const Opened null_input = files.open_read("NUL");
  check(null_input.handle != kNoHandle &&
            null_input.facts.kind == FileKind::device,
        "a device opens for reading as a device");
  check(files.close(null_input.handle), "a device closes after reading");
  const Opened null_device = files.open_write("NUL");
  check(null_device.handle != kNoHandle &&
            null_device.facts.kind == FileKind::device,
        "a device opens for writing as a device");
  check(files.close(null_device.handle), "a device closes");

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
  check(read_only_bit("RO.DAT") == true, "a read-only file is reported so");
  const Opened locked = files.open_write("RO.DAT");
  check(locked.handle == kNoHandle || locked.facts.read_only,
        "a read-only file is refused or told read-only");
  check(locked.handle != kNoHandle ||
            files.last_error().refusal == Refusal::read_only,
        "a read-only file refused is told read-only");
  files.close(locked.handle);
  check(read_back(files, "RO.DAT", buffer) == "KEEP",
        "a read-only file reads, unchanged");
}

// A disk with no free cluster, where DOSBox's FAT images would take the
// first write to an empty file and damage the disk.
void no_room_checks(HostFileServices& files) {
  const Handle handle = files.create("NEW.TMP", nullptr).handle;
  check(handle != kNoHandle, "create on a full disk");
  check(files.truncate(handle, "NEW.TMP"), "a new file is cut");
  check(files.write(handle, "X", 1).status == IoStatus::no_room,
        "a full disk refuses the first byte, for want of room");
  check(files.state(handle)->length == 0U, "nothing was written");
  files.close(handle);
}

void full_disk_checks(HostFileServices& files) {
  static char block[512];
  const Handle handle = files.create("FULL.TMP", nullptr).handle;
  check(handle != kNoHandle, "create on a nearly full disk");
  IoResult put{};
  int blocks = 0;
  do {
    put = files.write(handle, block, sizeof block);
  } while (put.status == IoStatus::ok && ++blocks < 64);
  check(put.status == IoStatus::no_room && put.count < sizeof block,
        "a full disk refuses the write that does not fit, for want of room");
  check(blocks < 64, "the disk filled up");
  files.close(handle);
}

extern "C" const unsigned char dos_paragraphs_needed[];

// Runs program with an empty command tail.
bool execute(const char* program, std::uint16_t* status) {
  static const char tail[] = "\0\r";
  return tests::dos::execute(program, tail, status);
}

// Leaves a free block of about paragraphs for the next program by taking
// the rest of memory in one block, whose segment it returns (0 on failure).
// This program first gives up all it does not need.
std::uint16_t leave_free(std::uint16_t paragraphs) {
  hosts::dos::Registers shrink;
  shrink.ax = 0x4A00;
  shrink.bx = static_cast<std::uint16_t>(
      reinterpret_cast<std::uintptr_t>(dos_paragraphs_needed));
  if (!hosts::dos::call(shrink)) return 0;
  hosts::dos::Registers probe;
  probe.ax = 0x4800;
  probe.bx = 0xFFFF;
  hosts::dos::call(probe);  // fails, with the largest free block in BX
  if (probe.bx <= paragraphs + 1) return 0;
  hosts::dos::Registers take;
  take.ax = 0x4800;
  take.bx = static_cast<std::uint16_t>(probe.bx - paragraphs - 1);
  return hosts::dos::call(take) ? take.ax : 0;
}

bool release(std::uint16_t segment) {
  bool carry;
  asm volatile(
      "movw %%es, %%cx\n"
      "movw %%ax, %%es\n"
      "movb $0x49, %%ah\n"
      "int $0x21\n"
      "movw %%cx, %%es\n"
      : "+a"(segment), "=@ccc"(carry)
      :
      : "ecx", "memory");
  return !carry;
}

void memory_checks(HostFileServices& files) {
  // 14 KiB loads RATEHI.COM (about 13 KiB) but holds less than its data and
  // stack need (about 21 KiB).
  constexpr std::uint16_t kTooLittle = 0x380;
  const std::uint16_t taken = leave_free(kTooLittle);
  check(hosts::host_folder() == "C:\\MEMORY", "the folder's full name");
  check(taken != 0, "memory set aside");
  std::uint16_t status = 0;
  check(execute("RATEHI.COM", &status), "RATEHI starts in 14 KiB");
  check(status == 255, "too little memory: status 255");
  check(!files.exists("DORINFO2.DEF"), "too little memory: no file touched");
  // The same run with the memory back, to show that the grant was the
  // only difference.
  check(taken != 0 && release(taken), "memory given back");
  check(execute("RATEHI.COM", &status) && status == 0,
        "enough memory: status 0");
  check(read_only_bit("DORINFO2.DEF") == false,
        "enough memory: the output written");
}

}  // namespace

int main() {
  HostFileServices files;
  hosts::prepare_host();
  const std::string_view tail(
      reinterpret_cast<const char*>(dos_command_tail + 1), dos_command_tail[0]);
  if (tail.find('F') != std::string_view::npos) folder_checks(files);
  if (tail.find('R') != std::string_view::npos) read_only_checks(files);
  if (tail.find('C') != std::string_view::npos) cut_checks(files, "OLD.DAT");
  if (tail.find('D') != std::string_view::npos) full_disk_checks(files);
  if (tail.find('Z') != std::string_view::npos) no_room_checks(files);
  if (tail.find('M') != std::string_view::npos) memory_checks(files);
  print_number(passed);
  print(" passed, ");
  print_number(failed);
  print(" failed\r\n");
  return failed == 0 ? 0 : 1;
}
