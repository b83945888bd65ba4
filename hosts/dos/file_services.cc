// The DOS host: each operation is one INT 21h file service. A set carry flag
// is a refused call; DOS has no interrupted calls.
#include <cstdint>
#include <optional>

#include "hosts/dos/int21.h"
#include "hosts/host_file_services.h"

namespace hosts::dos {
volatile std::uint8_t dos_critical_error = 0;
}  // namespace hosts::dos

namespace hosts {

using rewriter::FileFacts;
using rewriter::FileKind;
using rewriter::FileState;
using rewriter::Handle;
using rewriter::HostError;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::kNoHandle;
using rewriter::LockState;
using rewriter::NameSink;
using rewriter::Opened;
using rewriter::Refusal;

namespace {

constexpr std::uint16_t kReadOnly = 0x01;
constexpr std::uint16_t kFolder = 0x10;
constexpr std::uint16_t kCharacterDevice = 0x80;
// DOS moves at most this much in one call.
constexpr std::size_t kLargestTransfer = 0xFFFF;

// What the host told of the last call the layer refused.
HostError last_refusal;

// The DOS error codes a run's reason tells apart, and what each names: a
// table costs a DOS program less than a switch.
constexpr std::uint8_t kCodes[] = {
    0x02, 0x03,  // file or path not found
    0x04,        // too many open files
    0x05,        // access denied
    0x13,        // write-protected disk
    0x20, 0x21,  // sharing or lock violation
    0x27, 0x52,  // disk full, no room left in a full root folder
};
constexpr Refusal kRefusals[] = {
    Refusal::missing, Refusal::missing,   Refusal::no_handles,
    Refusal::denied,  Refusal::read_only, Refusal::locked,
    Refusal::locked,  Refusal::no_room,   Refusal::no_room,
};
static_assert(sizeof kCodes == sizeof kRefusals);

Refusal refusal_of(std::uint16_t code) {
  for (std::size_t i = 0; i < sizeof kCodes; ++i) {
    if (kCodes[i] == code) return kRefusals[i];
  }
  return Refusal::other;
}

// dos::call, keeping DOS's error code when it refuses.
bool noted_call(dos::Registers& r) {
  if (dos::call(r)) return true;
  last_refusal = {refusal_of(r.ax), r.ax};
  return false;
}

std::uint16_t handle_of(Handle handle) {
  return static_cast<std::uint16_t>(handle);
}

Handle open_with(std::uint16_t service, const char* name,
                 std::uint16_t attributes = 0) {
  dos::Registers r;
  r.ax = service;
  r.cx = attributes;
  r.dx = dos::offset_of(name);
  return noted_call(r) ? static_cast<Handle>(r.ax) : kNoHandle;
}

bool close_handle(std::uint16_t handle) {
  dos::Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  return noted_call(r);
}

// Moves the file pointer (4200h from the start, 4201h from where it is,
// 4202h from the end) by offset; the new position, or -1 on refusal.
std::int32_t seek(std::uint16_t service, Handle handle,
                  std::uint32_t offset = 0) {
  dos::Registers r;
  r.ax = service;
  r.bx = handle_of(handle);
  r.cx = static_cast<std::uint16_t>(offset >> 16);
  r.dx = static_cast<std::uint16_t>(offset);
  if (!noted_call(r)) return -1;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(r.dx) << 16 |
                                   r.ax);
}

// The length of an open file, the file pointer left where it was; -1 on
// refusal.
std::int32_t file_length(Handle handle) {
  const std::int32_t at = seek(0x4201, handle);
  const std::int32_t end = at < 0 ? -1 : seek(0x4202, handle);
  if (end < 0 || seek(0x4200, handle, static_cast<std::uint32_t>(at)) < 0) {
    return -1;
  }
  return end;
}

// Whether the default drive has room for size more bytes of the file open
// as handle, which the run writes from its start on, so that the file
// pointer tells what it holds. DOSBox's FAT images take the first write to
// an empty file on a full disk, report it whole and damage the disk, so the
// room is asked first whenever a write would need another cluster.
bool room_for(Handle handle, std::uint32_t size) {
  const std::int32_t written = seek(0x4201, handle);
  dos::Registers r;
  r.ax = 0x3600;  // DL 0: the default drive, which holds the current folder
  noted_call(r);
  if (written < 0 || r.ax == 0xFFFF) return false;
  const std::uint32_t cluster = static_cast<std::uint32_t>(r.ax) * r.cx;
  if (cluster == 0) return false;
  const auto held = static_cast<std::uint32_t>(written);
  return (held + size + cluster - 1) / cluster -
             (held + cluster - 1) / cluster <=
         r.bx;
}

// The attributes of name (4300h), or nullopt when DOS would not tell.
std::optional<std::uint16_t> attributes_of(const char* name) {
  dos::Registers r;
  r.ax = 0x4300;
  r.dx = dos::offset_of(name);
  if (!noted_call(r)) return std::nullopt;
  return r.cx;
}

// Some emulators ignore the zero-byte write that cuts a file (DOSBox on a
// FAT image). There the file is deleted and made anew with its attributes,
// under the same handle number.
bool make_anew(Handle handle, const char* name) {
  const auto attributes = attributes_of(name);
  if (!attributes || !close_handle(handle_of(handle))) return false;
  dos::Registers remove;
  remove.ax = 0x4100;
  remove.dx = dos::offset_of(name);
  if (!noted_call(remove)) return false;
  const Handle fresh = open_with(0x5B00, name, *attributes);
  if (fresh == kNoHandle) return false;
  if (fresh == handle) return true;
  dos::Registers duplicate;
  duplicate.ax = 0x4600;
  duplicate.bx = handle_of(fresh);
  duplicate.cx = handle_of(handle);
  const bool moved = noted_call(duplicate);
  close_handle(handle_of(fresh));
  return moved;
}

// Whether an open handle is a character device (4400h).
bool is_device(Handle handle) {
  dos::Registers r;
  r.ax = 0x4400;
  r.bx = handle_of(handle);
  return noted_call(r) && (r.dx & kCharacterDevice) != 0;
}

// The length, and the date and time of the last change (5700h) as one
// modification time.
std::optional<FileState> state_of(Handle handle) {
  const std::int32_t end = file_length(handle);
  dos::Registers r;
  r.ax = 0x5700;
  r.bx = handle_of(handle);
  if (end < 0 || !noted_call(r)) return std::nullopt;
  return FileState{static_cast<std::uint64_t>(end),
                   static_cast<std::uint64_t>(r.dx) << 16 | r.cx};
}

// Opens name (3D00h to read, 3D01h to write) and tells what it is: a
// device, or a file with its attributes. DOS has no links, and tells no
// file's identity. Emulators and network drives do not all refuse to open
// a read-only file for writing, so the attribute is always told.
Opened open_door_file(std::uint16_t service, const char* name) {
  Opened opened{open_with(service, name), {}};
  if (opened.handle == kNoHandle) return opened;
  FileFacts& facts = opened.facts;
  facts.kind = FileKind::device;
  if (is_device(opened.handle)) return opened;
  facts.kind = FileKind::regular;
  facts.links = 1;
  const auto attributes = attributes_of(name);
  const auto state = state_of(opened.handle);
  if (!attributes || !state) {
    close_handle(handle_of(opened.handle));
    return {};
  }
  facts.read_only = (*attributes & kReadOnly) != 0;
  facts.state = *state;
  return opened;
}

// A read (3Fh) or write (40h) of as much of size bytes as one call moves.
dos::Registers transfer_registers(std::uint16_t service, Handle handle,
                                  const void* data, std::size_t size) {
  dos::Registers r;
  r.ax = service;
  r.bx = handle_of(handle);
  r.cx = static_cast<std::uint16_t>(size < kLargestTransfer ? size
                                                            : kLargestTransfer);
  r.dx = dos::offset_of(data);
  return r;
}

// A node runs unattended: a drive that is not ready must fail the call that
// met it (3 in AL), not ask "Abort, Retry, Fail?" of nobody. Some kernels
// then report the call a success all the same, so the error is also kept
// for the close to report. DS may not be this program's here; CS is.
[[gnu::naked]] void fail_critical_errors() {
  asm(".code16\n"
      "  movb $1, %cs:dos_critical_error\n"
      "  movb $3, %al\n"
      "  iret\n"
      ".code16gcc\n");
}

// Ctrl-Break would end the run half-way with status 0; the run is short,
// so the break is simply ignored.
[[gnu::naked]] void ignore_break() {
  asm(".code16\n"
      "  iret\n"
      ".code16gcc\n");
}

void set_interrupt_vector(std::uint8_t vector, void (*handler)()) {
  dos::Registers r;
  r.ax = static_cast<std::uint16_t>(0x2500 | vector);
  r.dx = dos::offset_of(reinterpret_cast<const void*>(handler));
  noted_call(r);
}

}  // namespace

// DOS puts both vectors back from the program segment prefix at exit.
void prepare_host() {
  set_interrupt_vector(0x23, ignore_break);
  set_interrupt_vector(0x24, fail_critical_errors);
}

HostError HostFileServices::last_error() { return last_refusal; }

bool HostFileServices::exists(const char* name) {
  return attributes_of(name).has_value();
}

Opened HostFileServices::create(const char* name, const FileFacts* /*like*/) {
  // Create-new (DOS 3.0 and later) with normal attributes: never empties a
  // file that appeared since the name was looked up. A new file is on a
  // disk, empty, of one name and identified by nothing, as every file here.
  Opened made{open_with(0x5B00, name), {}};
  made.facts.kind = FileKind::regular;
  made.facts.links = 1;
  return made;
}

// Read access, or write access, in the compatibility sharing mode. (What
// DOSBox shows of a host's device, a link to /dev/zero in a mounted folder,
// is a file that reads on past its length, which the run refuses as it
// reads.)
Opened HostFileServices::open_read(const char* name) {
  return open_door_file(0x3D00, name);
}

Opened HostFileServices::open_write(const char* name) {
  const Opened opened = open_door_file(0x3D01, name);
  // DOS denies a folder and a read-only file alike; the attributes, looked
  // at for the reason alone, tell which.
  if (opened.handle == kNoHandle && last_refusal.refusal == Refusal::denied) {
    const HostError denied = last_refusal;
    const auto attributes = attributes_of(name);
    last_refusal = denied;
    if (attributes && (*attributes & kFolder) != 0) {
      last_refusal.refusal = Refusal::folder;
    } else if (attributes && (*attributes & kReadOnly) != 0) {
      last_refusal.refusal = Refusal::read_only;
    }
  }
  return opened;
}

IoResult HostFileServices::read(Handle handle, char* buffer, std::size_t size) {
  dos::Registers r = transfer_registers(0x3F00, handle, buffer, size);
  if (!noted_call(r)) return {0, IoStatus::refused};
  return {r.ax, IoStatus::ok};
}

IoResult HostFileServices::write(Handle handle, const char* bytes,
                                 std::size_t size) {
  dos::Registers r = transfer_registers(0x4000, handle, bytes, size);
  const std::uint16_t asked = r.cx;
  // Room found wanting, or fewer bytes taken than asked, is a full disk of
  // which DOS tells no error.
  last_refusal = {Refusal::no_room, 0};
  if (!is_device(handle) && !room_for(handle, asked)) {
    return {0, IoStatus::no_room};
  }
  // A kernel that reports a failed call a success may leave any count, and
  // tells no cause.
  if (!noted_call(r)) return {0, IoStatus::refused};
  if (r.ax > asked) {
    last_refusal = {};
    return {0, IoStatus::refused};
  }
  // DOS reports a full disk only by taking fewer bytes than asked.
  return {r.ax, r.ax < asked ? IoStatus::no_room : IoStatus::ok};
}

bool HostFileServices::truncate(Handle handle, const char* name) {
  // Back to offset 0, then a write of zero bytes sets the length there: two
  // calls, and a third to see that it did, as a seek to the end, which
  // leaves the pointer at 0 when the file is empty. Only where the cut did
  // nothing is the file made anew, in six calls more at most, and seen
  // again. A length left after the cut is no error of DOS's.
  last_refusal = {};
  if (seek(0x4200, handle) != 0) return false;
  dos::Registers cut;
  cut.ax = 0x4000;
  cut.bx = handle_of(handle);
  if (!noted_call(cut)) return false;
  if (seek(0x4202, handle) == 0) return true;
  return make_anew(handle, name) && seek(0x4202, handle) == 0;
}

bool HostFileServices::look(const char* name, Handle open, FileFacts& found) {
  // No links, and one program at a time: the name is the file's. Its entry
  // in the folder tells its length only once it is closed, so the open
  // file tells it.
  if (!exists(name)) return false;
  const auto state = state_of(open);
  if (!state) return false;
  found.kind = FileKind::regular;
  found.links = 1;
  found.state = *state;
  return true;
}

void HostFileServices::wait_out_renames(const char* /*name*/) {
  // Never asked for: names hold still.
}

bool HostFileServices::names_can_move() { return false; }

std::optional<FileState> HostFileServices::state(Handle handle) {
  return state_of(handle);
}

LockState HostFileServices::try_lock(Handle /*handle*/) {
  // DOS runs one program at a time. Nodes that share a network drive each
  // have a folder of their own.
  return LockState::held;
}

void HostFileServices::pause() {
  // Never asked for: no lock here is ever busy.
}

bool HostFileServices::close(Handle handle) {
  if (!close_handle(handle_of(handle))) return false;
  // A critical error failed some call that may have claimed a success.
  if (dos::dos_critical_error == 0) return true;
  last_refusal = {};
  return false;
}

bool HostFileServices::list_names(NameSink& /*sink*/) {
  // DOS looks names up without regard to letter case: exists() has
  // already found any variant, so there is nothing more to find.
  return true;
}

bool HostFileServices::reads_input(std::uint32_t /*owner*/) {
  // DOS keeps no owners.
  return true;
}

}  // namespace hosts
