/*
 * Plays a host's file calls on a set of files held in memory, with faults injected where a test
 * wants them. Each host call goes through enter, which logs it and asks the faults function for an
 * outcome before the call takes effect. An open handle holds a file's name and a position of its
 * own, while the bytes stay in files, so what one handle writes another can read. Handle values
 * come from a counter and are not used again after a close.
 */
#include "tests/memory_file_services.h"

#include <algorithm>

namespace rewriter {

std::optional<std::string> MemoryFileServices::content(
    const std::string& name) const {
  const auto found = files.find(name);
  if (found == files.end()) return std::nullopt;
  return found->second.bytes;
}

// The call is logged before faults is asked, so the numbers start at 1 and refused calls count
// too.
FaultAction MemoryFileServices::enter(Call call) {
  calls.push_back(call);
  if (!faults) return {};
  return faults(call, static_cast<int>(calls.size()));
}

// The callers have entered their own call and made sure of the name; read and write rely on that,
// as files.at throws on a missing one.
Handle MemoryFileServices::open(const std::string& name, bool writing) {
  const Handle handle = next_handle_++;
  open_[handle] = OpenFile{name, writing, 0};
  return handle;
}

std::size_t MemoryFileServices::used() const {
  std::size_t total = 0;
  for (const auto& [name, file] : files) total += file.bytes.size();
  return total;
}

FileAttributes MemoryFileServices::attributes(const char* name) {
  if (enter(Call::attributes).fault != Fault::none) {
    return FileAttributes::refused;
  }
  const auto found = files.find(name);
  if (found == files.end()) return FileAttributes::missing;
  return found->second.read_only ? FileAttributes::read_only
                                 : FileAttributes::writable;
}

Handle MemoryFileServices::create(const char* name) {
  // enter stands first, so the call is logged even when the name is taken.
  if (enter(Call::create).fault != Fault::none || files.count(name) != 0) {
    return kNoHandle;
  }
  files[name] = MemoryFile{};
  return open(name, true);
}

Handle MemoryFileServices::open_read(const char* name) {
  // A directory can be opened here; read is what refuses it.
  if (enter(Call::open_read).fault != Fault::none || files.count(name) == 0) {
    return kNoHandle;
  }
  return open(name, false);
}

Handle MemoryFileServices::open_write(const char* name) {
  if (enter(Call::open_write).fault != Fault::none) return kNoHandle;
  const auto found = files.find(name);
  if (found == files.end() || found->second.read_only ||
      found->second.directory) {
    return kNoHandle;
  }
  return open(name, true);
}

IoResult MemoryFileServices::read(Handle handle, char* buffer,
                                  std::size_t size) {
  const FaultAction action = enter(Call::read);
  if (action.fault == Fault::interrupt) return {0, IoStatus::interrupted};
  const auto open_file = open_.find(handle);
  // A partial fault refuses a read as well; write is where it shortens the count.
  if (action.fault != Fault::none || open_file == open_.end()) {
    return {0, IoStatus::refused};
  }
  const MemoryFile& file = files.at(open_file->second.name);
  if (file.directory) return {0, IoStatus::refused};
  std::size_t& position = open_file->second.position;
  // The inner min stops the subtraction from wrapping when another handle has cut the file below
  // this position. With 10 bytes, position 8 and size 16 the count is 2.
  const std::size_t count =
      std::min(size, file.bytes.size() - std::min(position, file.bytes.size()));
  std::copy_n(file.bytes.data() + position, count, buffer);
  position += count;
  return {count, IoStatus::ok};
}

IoResult MemoryFileServices::write(Handle handle, const char* bytes,
                                   std::size_t size) {
  const FaultAction action = enter(Call::write);
  if (action.fault == Fault::interrupt) return {0, IoStatus::interrupted};
  const auto open_file = open_.find(handle);
  if (action.fault == Fault::refuse || open_file == open_.end()) {
    return {0, IoStatus::refused};
  }
  // Still answered with ok, so the caller must look at the count to see that bytes are left over.
  if (action.fault == Fault::partial) size = std::min(size, action.accepted);
  if (capacity) {
    // All files share the capacity: with 10 allowed and 7 used, a write of 5 takes 3. Bytes that
    // replace old ones need room too.
    const std::size_t room = *capacity - std::min(*capacity, used());
    if (room == 0) return {0, IoStatus::refused};
    size = std::min(size, room);
  }
  MemoryFile& file = files.at(open_file->second.name);
  std::size_t& position = open_file->second.position;
  // Grows the file but never shortens it: old bytes past the end of the write stay unless
  // cut_to_zero came first.
  if (file.bytes.size() < position + size) file.bytes.resize(position + size);
  std::copy_n(bytes, size, file.bytes.begin() + static_cast<long>(position));
  position += size;
  return {size, IoStatus::ok};
}

bool MemoryFileServices::cut_to_zero(Handle handle) {
  const auto open_file = open_.find(handle);
  if (enter(Call::cut_to_zero).fault != Fault::none ||
      open_file == open_.end()) {
    return false;
  }
  files.at(open_file->second.name).bytes.clear();
  open_file->second.position = 0;
  return true;
}

bool MemoryFileServices::is_character_device(Handle handle) {
  const auto open_file = open_.find(handle);
  if (enter(Call::is_character_device).fault != Fault::none ||
      open_file == open_.end()) {
    return false;
  }
  return files.at(open_file->second.name).character_device;
}

bool MemoryFileServices::close(Handle handle) {
  const bool refused = enter(Call::close).fault != Fault::none;
  const auto open_file = open_.find(handle);
  if (open_file == open_.end()) return false;
  if (open_file->second.writing) {
    // The log already holds this close, so the seventh call is stored as 7, refused or not.
    writer_closes.push_back(static_cast<int>(calls.size()));
  }
  // As on a real host, the handle is gone even when the close reports an
  // error.
  open_.erase(open_file);
  return !refused;
}

bool MemoryFileServices::list_names(NameSink& sink) {
  if (enter(Call::list_names).fault != Fault::none) return false;
  for (const auto& [name, file] : files) sink.take(name.c_str());
  return true;
}

}  // namespace rewriter
