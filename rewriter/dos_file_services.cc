// The DOS host: each operation is one INT 21h file service. A set carry flag
// is a refused call; DOS has no interrupted calls.
#include <cstdint>

#include "dos/int21.h"
#include "rewriter/host_file_services.h"

namespace rewriter {
namespace {

constexpr std::uint16_t kReadOnly = 0x01;
constexpr std::uint16_t kCharacterDevice = 0x80;
constexpr std::uint16_t kFileNotFound = 2;
constexpr std::uint16_t kPathNotFound = 3;
// DOS moves at most this much in one call.
constexpr std::size_t kLargestTransfer = 0xFFFF;

std::uint16_t handle_of(Handle handle) {
  return static_cast<std::uint16_t>(handle);
}

Handle open_with(std::uint16_t service, const char* name) {
  dos::Registers r;
  r.ax = service;
  r.dx = dos::offset_of(name);
  return dos::call(r) ? static_cast<Handle>(r.ax) : kNoHandle;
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
// met it (3 in AL), not ask "Abort, Retry, Fail?" of nobody.
[[gnu::naked]] void fail_critical_errors() {
  asm(".code16\n"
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
  dos::call(r);
}

}  // namespace

// DOS puts both vectors back from the program segment prefix at exit.
void prepare_host() {
  set_interrupt_vector(0x23, ignore_break);
  set_interrupt_vector(0x24, fail_critical_errors);
}

FileAttributes HostFileServices::attributes(const char* name) {
  dos::Registers r;
  r.ax = 0x4300;
  r.dx = dos::offset_of(name);
  if (!dos::call(r)) {
    return r.ax == kFileNotFound || r.ax == kPathNotFound
               ? FileAttributes::missing
               : FileAttributes::refused;
  }
  return (r.cx & kReadOnly) != 0 ? FileAttributes::read_only
                                 : FileAttributes::writable;
}

Handle HostFileServices::create(const char* name) {
  // Create-new (DOS 3.0 and later) with normal attributes: never empties a
  // file that appeared since the name was looked up.
  dos::Registers r;
  r.ax = 0x5B00;
  r.cx = 0;
  r.dx = dos::offset_of(name);
  return dos::call(r) ? static_cast<Handle>(r.ax) : kNoHandle;
}

Handle HostFileServices::open_read(const char* name) {
  // Read access in the compatibility sharing mode.
  return open_with(0x3D00, name);
}

Handle HostFileServices::open_write(const char* name) {
  // Emulators and network drives do not all refuse to write a read-only
  // file, so the attribute is checked here.
  if (attributes(name) != FileAttributes::writable) return kNoHandle;
  return open_with(0x3D01, name);
}

IoResult HostFileServices::read(Handle handle, char* buffer, std::size_t size) {
  dos::Registers r = transfer_registers(0x3F00, handle, buffer, size);
  if (!dos::call(r)) return {0, IoStatus::refused};
  return {r.ax, IoStatus::ok};
}

IoResult HostFileServices::write(Handle handle, const char* bytes,
                                 std::size_t size) {
  dos::Registers r = transfer_registers(0x4000, handle, bytes, size);
  const std::uint16_t asked = r.cx;
  if (!dos::call(r)) return {0, IoStatus::refused};
  // DOS reports a full disk only by taking fewer bytes than asked.
  return {r.ax, r.ax < asked ? IoStatus::refused : IoStatus::ok};
}

bool HostFileServices::cut_to_zero(Handle handle) {
  // Back to offset 0, then a write of zero bytes sets the length there.
  dos::Registers seek;
  seek.ax = 0x4200;
  seek.bx = handle_of(handle);
  if (!dos::call(seek)) return false;
  dos::Registers cut;
  cut.ax = 0x4000;
  cut.bx = handle_of(handle);
  return dos::call(cut);
}

bool HostFileServices::is_character_device(Handle handle) {
  dos::Registers r;
  r.ax = 0x4400;
  r.bx = handle_of(handle);
  return dos::call(r) && (r.dx & kCharacterDevice) != 0;
}

Sameness HostFileServices::same_file(Handle, Handle) {
  // DOS has no links: two names are two files.
  return Sameness::different;
}

bool HostFileServices::lock(Handle) {
  // DOS runs one program at a time. Nodes that share a network drive each
  // have a folder of their own.
  return true;
}

bool HostFileServices::close(Handle handle) {
  dos::Registers r;
  r.ax = 0x3E00;
  r.bx = handle_of(handle);
  return dos::call(r);
}

bool HostFileServices::list_names(NameSink&) {
  // DOS looks names up without regard to letter case: attributes() has
  // already found any variant, so there is nothing more to find.
  return true;
}

}  // namespace rewriter
