// The file services of the host a build is for. Each host has its own
// implementation of this one class (POSIX, Win32, DOS), and the build
// compiles exactly one of them, so the core and the programs never ask
// which host they are on.
#ifndef HOSTS_HOST_FILE_SERVICES_H_
#define HOSTS_HOST_FILE_SERVICES_H_

#include "rewriter/file_services.h"

namespace rewriter {

class HostFileServices final : public FileServices {
 public:
  bool exists(const char* name) override;
  Opened create(const char* name, const FileFacts* like) override;
  Opened open_read(const char* name) override;
  Opened open_write(const char* name) override;
  IoResult read(Handle handle, char* buffer, std::size_t size) override;
  IoResult write(Handle handle, const char* bytes, std::size_t size) override;
  bool truncate(Handle handle, const char* name) override;
  bool look(const char* name, Handle open, FileFacts& found) override;
  void wait_out_renames(const char* name) override;
  bool names_can_move() override;
  std::optional<FileState> state(Handle handle) override;
  LockState try_lock(Handle handle) override;
  void pause() override;
  bool close(Handle handle) override;
  bool list_names(NameSink& sink) override;
  bool reads_input(std::uint32_t owner) override;
  HostError last_error() override;
};

// What the host needs set before a run, once per process: how a file size
// limit or a drive that is not ready is reported, say.
void prepare_host();

}  // namespace rewriter

#endif  // HOSTS_HOST_FILE_SERVICES_H_
