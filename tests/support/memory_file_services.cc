#include "tests/support/memory_file_services.h"

#include <algorithm>

namespace tests {

using rewriter::FileFacts;
using rewriter::FileKind;
using rewriter::FileState;
using rewriter::Handle;
using rewriter::HostError;
using rewriter::IoResult;
using rewriter::IoStatus;
using rewriter::LockState;
using rewriter::NameSink;
using rewriter::Opened;
using rewriter::Refusal;

std::optional<std::string> MemoryFileServices::content(
    const std::string& name) const {
  const auto file = resolve(name);
  if (!file) return std::nullopt;
  return files.at(*file).bytes;
}

// Replaces whatever faults was set before. With nth 2 the second call of kind is refused, and the
// third passes again because the count has moved on to 3. The count covers the object's whole
// life, not one run.
void MemoryFileServices::refuse(Call kind, int nth) {
  faults = [this, kind, nth](const CallSite& site) {
    // This call is already counted.
    const auto made = std::count(calls.begin(), calls.end(), kind);
    const bool refused = site.call == kind && (nth == 0 || made == nth);
    return FaultAction{refused ? Fault::refuse : Fault::none};
  };
}

// A call by name is matched on the name it was given, a call by handle on the stored name. For a
// file opened through an alias, reads and writes therefore match the target, not the alias.
void MemoryFileServices::refuse_on(Call kind, const std::string& file) {
  faults = [kind, file](const CallSite& site) {
    const bool refused = site.call == kind && site.file == file;
    return FaultAction{refused ? Fault::refuse : Fault::none};
  };
}

void MemoryFileServices::refuse_with(Call kind, HostError error) {
  faults = [kind, error](const CallSite& site) {
    return site.call == kind ? FaultAction{Fault::refuse, 0, error}
                             : FaultAction{};
  };
}

// Names under which a file lives on with no name left; listings skip them.
constexpr char kUnnamed = '\x7f';

// from has to exist and differ from to, otherwise files.at throws. Clearing to first lets a file
// that is still open there live on instead of being overwritten.
void MemoryFileServices::rename(const std::string& from,
                                const std::string& to) {
  unlink(to);
  // Moving an alias leaves its target alone, and handles know only the target, so nothing else
  // needs updating.
  if (const auto alias = aliases.extract(from)) {
    aliases[to] = alias.mapped();
    return;
  }
  files[to] = files.at(from);
  files.erase(from);
  for (auto& [handle, open_file] : open_) {
    if (open_file.name == from) open_file.name = to;
  }
  for (auto& [name, alias] : aliases) {
    if (!alias.symbolic && alias.target == from) alias.target = to;
  }
}

void MemoryFileServices::unlink(const std::string& name) {
  if (aliases.erase(name) != 0 || !files.contains(name)) return;
  // A hard link takes over as the file's name.
  for (const auto& [other, alias] : aliases) {
    if (!alias.symbolic && alias.target == name) {
      // A copy, because the erase destroys the key that other refers to. If a has the hard link b,
      // unlinking a leaves the bytes stored under b.
      const std::string heir = other;
      aliases.erase(heir);
      rename(name, heir);
      return;
    }
  }
  const bool open = std::any_of(open_.begin(), open_.end(), [&](auto& entry) {
    return entry.second.name == name;
  });
  if (open) {
    // The counter keeps these names distinct, and rename carries the open handles over, so reads
    // and writes go on working.
    rename(name, kUnnamed + std::to_string(++unnamed_));
  } else {
    files.erase(name);
  }
}

FaultAction MemoryFileServices::enter(Call call, const std::string& file) {
  if (meanwhile) meanwhile(call);
  calls.push_back(call);
  if (!faults) return {};
  const FaultAction action =
      faults({call, static_cast<int>(calls.size()), file});
  if (action.fault == Fault::refuse) last_ = action.error;
  return action;
}

FaultAction MemoryFileServices::enter(Call call, Handle handle) {
  const auto open_file = open_.find(handle);
  return enter(
      call, open_file == open_.end() ? std::string() : open_file->second.name);
}

// Follows one step only: an alias whose target is itself an alias leads nowhere.
std::optional<std::string> MemoryFileServices::resolve(
    const std::string& name) const {
  const auto alias = aliases.find(name);
  const std::string& file =
      alias == aliases.end() ? name : alias->second.target;
  if (!files.contains(file)) return std::nullopt;
  return file;
}

// Symbolic links do not count: a file with one hard and one symbolic link has 2 names.
int MemoryFileServices::names_of(const std::string& file) const {
  int names = 1;
  for (const auto& [name, alias] : aliases) {
    if (!alias.symbolic && alias.target == file) ++names;
  }
  return names;
}

FileFacts MemoryFileServices::facts_of(const std::string& name) const {
  const MemoryFile& file = files.at(name);
  FileFacts facts;
  facts.kind = file.character_device         ? FileKind::device
               : file.directory || file.fifo ? FileKind::other
                                             : FileKind::regular;
  facts.links = static_cast<std::uint32_t>(names_of(name));
  facts.read_only = file.read_only;
  facts.identified = identifies && !file.character_device;
  if (facts.identified) {
    facts.volume = file.volume;
    facts.number = file.number;
  }
  facts.permissions = file.permissions;
  facts.owner = file.owner;
  facts.group = file.group;
  facts.state = {file.stated_length.value_or(file.bytes.size()), file.modified};
  return facts;
}

Opened MemoryFileServices::open(const std::string& name, bool writing) {
  const Handle handle = next_handle_++;
  open_[handle] = OpenFile{name, writing, 0};
  MemoryFile& file = files.at(name);
  if (file.number == 0) file.number = ++next_number_;
  numbered_.emplace(file.number, name);
  return {handle, facts_of(name)};
}

std::size_t MemoryFileServices::used() const {
  std::size_t total = 0;
  for (const auto& [name, file] : files) total += file.bytes.size();
  return total;
}

bool MemoryFileServices::exists(const char* name) {
  return enter(Call::exists, name).fault == Fault::none &&
         resolve(name).has_value();
}

Opened MemoryFileServices::create(const char* name, const FileFacts* like) {
  // A dangling link takes its name too.
  if (enter(Call::create, name).fault != Fault::none) return {};
  if (files.contains(name) || aliases.contains(name)) {
    return refused(Opened{}, Refusal::other);  // the name is taken
  }
  files[name] = MemoryFile{};
  const auto model =
      like == nullptr ? numbered_.end() : numbered_.find(like->number);
  created_like[name] = like == nullptr            ? ""
                       : model == numbered_.end() ? "?"
                                                  : model->second;
  return open(name, true);
}

// A folder or a FIFO opens for reading, as on POSIX hosts, and is told for
// what it is.
Opened MemoryFileServices::open_read(const char* name) {
  if (enter(Call::open_read, name).fault != Fault::none) return {};
  const auto file = resolve(name);
  if (!file) return refused(Opened{}, Refusal::missing);
  return open(*file, false);
}

// No symbolic link is followed; a folder does not open for writing, nor
// does a FIFO without a reader.
Opened MemoryFileServices::open_write(const char* name) {
  if (enter(Call::open_write, name).fault != Fault::none) return {};
  const auto alias = aliases.find(name);
  if (alias != aliases.end() && alias->second.symbolic) {
    return refused(Opened{}, Refusal::link);
  }
  const auto file = resolve(name);
  if (!file) return refused(Opened{}, Refusal::missing);
  if (files.at(*file).directory) return refused(Opened{}, Refusal::folder);
  if (files.at(*file).fifo) return refused(Opened{}, Refusal::other);
  return open(*file, true);
}

IoResult MemoryFileServices::read(Handle handle, char* buffer,
                                  std::size_t size) {
  const FaultAction action = enter(Call::read, handle);
  if (action.fault == Fault::interrupt) return {0, IoStatus::interrupted};
  const auto open_file = open_.find(handle);
  // A partial fault on a read falls in here too and counts as a refusal.
  if ((action.fault != Fault::none && action.fault != Fault::overcount) ||
      open_file == open_.end()) {
    return {0, IoStatus::refused};
  }
  const MemoryFile& file = files.at(open_file->second.name);
  std::size_t& position = open_file->second.position;
  // The inner min guards against a file cut below this handle's position: at position 600 of a
  // file now empty, the count is 0 rather than a wrapped huge number. A count of 0 with ok means
  // the end.
  const std::size_t count =
      std::min(size, file.bytes.size() - std::min(position, file.bytes.size()));
  std::copy_n(file.bytes.data() + position, count, buffer);
  position += count;
  if (action.fault == Fault::overcount) return {size + 1, IoStatus::ok};
  return {count, IoStatus::ok};
}

IoResult MemoryFileServices::write(Handle handle, const char* bytes,
                                   std::size_t size) {
  const FaultAction action = enter(Call::write, handle);
  if (action.fault == Fault::interrupt) return {0, IoStatus::interrupted};
  if (action.fault == Fault::stall) return {0, IoStatus::stalled};
  const auto open_file = open_.find(handle);
  if (action.fault == Fault::refuse || open_file == open_.end() ||
      !open_file->second.writing) {
    return {0, IoStatus::refused};
  }
  if (action.fault == Fault::partial) size = std::min(size, action.accepted);
  if (capacity) {
    const std::size_t room = *capacity - std::min(*capacity, used());
    if (room == 0)
      return refused(IoResult{0, IoStatus::no_room}, Refusal::no_room);
    size = std::min(size, room);
  }
  // Every write goes to the end, as the hosts' outputs are opened for
  // appending: a file cut by another hand then comes out short.
  MemoryFile& file = files.at(open_file->second.name);
  file.bytes.append(bytes, size);
  ++file.modified;
  writes.push_back(size);
  if (action.fault == Fault::overcount) return {size + 1, IoStatus::ok};
  return {size, IoStatus::ok};
}

bool MemoryFileServices::truncate(Handle handle, const char* /*name*/) {
  const auto open_file = open_.find(handle);
  if (enter(Call::truncate, handle).fault != Fault::none ||
      open_file == open_.end() || !open_file->second.writing) {
    return false;
  }
  MemoryFile& file = files.at(open_file->second.name);
  file.bytes.clear();
  ++file.modified;
  open_file->second.position = 0;
  return true;
}

// A symbolic link is told as itself; the length is that of the bytes, as
// a host finds it by name.
bool MemoryFileServices::look(const char* name, Handle open, FileFacts& found) {
  if (enter(Call::look, open).fault != Fault::none) return false;
  const auto alias = aliases.find(name);
  if (alias != aliases.end() && alias->second.symbolic) {
    found = FileFacts{};
    return true;
  }
  const auto file = resolve(name);
  if (!file) return false;
  found = facts_of(*file);
  found.state.length = files.at(*file).bytes.size();
  return true;
}

void MemoryFileServices::wait_out_renames(const char* name) {
  enter(Call::wait_out_renames, name);
}

std::optional<FileState> MemoryFileServices::state(Handle handle) {
  const auto open_file = open_.find(handle);
  if (enter(Call::state, handle).fault != Fault::none ||
      open_file == open_.end()) {
    return std::nullopt;
  }
  const MemoryFile& file = files.at(open_file->second.name);
  return FileState{file.stated_length.value_or(file.bytes.size()),
                   file.modified};
}

LockState MemoryFileServices::try_lock(Handle handle) {
  if (enter(Call::try_lock, handle).fault != Fault::none ||
      !open_.contains(handle)) {
    return LockState::refused;
  }
  // With busy_tries 2 the answers are busy, busy, held. A refused try uses none up, and no lock is
  // recorded against other handles.
  if (busy_tries == 0) return LockState::held;
  --busy_tries;
  return LockState::busy;
}

// No time passes, and a fault set for this call has no effect, since the result is dropped.
void MemoryFileServices::pause() { enter(Call::pause); }

bool MemoryFileServices::close(Handle handle) {
  const bool refused = enter(Call::close, handle).fault != Fault::none;
  const auto open_file = open_.find(handle);
  if (open_file == open_.end()) return false;
  if (open_file->second.writing) {
    // enter has just logged this close, so the size is its number. Refused closes are recorded
    // too.
    writer_closes.push_back(static_cast<int>(calls.size()));
  }
  // As on a real host, the handle is gone even when the close reports an
  // error.
  open_.erase(open_file);
  return !refused;
}

bool MemoryFileServices::list_names(NameSink& sink) {
  if (enter(Call::list_names).fault != Fault::none) return false;
  // The list is given as it stands, even names that no file or alias has.
  if (listing) {
    for (const std::string& name : *listing) sink.take(name.c_str());
    return true;
  }
  for (const auto& [name, file] : files) {
    if (name.front() != kUnnamed) sink.take(name.c_str());
  }
  for (const auto& [name, alias] : aliases) sink.take(name.c_str());
  return true;
}

bool MemoryFileServices::reads_input(std::uint32_t owner) {
  return std::find(readers_of_all.begin(), readers_of_all.end(), owner) !=
         readers_of_all.end();
}

}  // namespace tests
