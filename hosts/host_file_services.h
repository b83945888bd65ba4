// The file services of the host a build is for. Each host has its own
// implementation of this one class (POSIX, Win32, DOS), and the build
// compiles exactly one of them, so the core and the programs never ask
// which host they are on.
#ifndef HOSTS_HOST_FILE_SERVICES_H_
#define HOSTS_HOST_FILE_SERVICES_H_

#include "rewriter/file_services.h"

namespace hosts {

class HostFileServices final : public rewriter::FileServices {
 public:
  bool exists(const char* name) override;
  rewriter::Opened create(const char* name,
                          const rewriter::FileFacts* like) override;
  rewriter::Opened open_read(const char* name) override;
  rewriter::Opened open_write(const char* name) override;
  rewriter::IoResult read(rewriter::Handle handle, char* buffer,
                          std::size_t size) override;
  rewriter::IoResult write(rewriter::Handle handle, const char* bytes,
                           std::size_t size) override;
  bool truncate(rewriter::Handle handle, const char* name) override;
  bool look(const char* name, rewriter::Handle open,
            rewriter::FileFacts& found) override;
  void wait_out_renames(const char* name) override;
  bool names_can_move() override;
  std::optional<rewriter::FileState> state(rewriter::Handle handle) override;
  rewriter::LockState try_lock(rewriter::Handle handle) override;
  void pause() override;
  bool close(rewriter::Handle handle) override;
  bool list_names(rewriter::NameSink& sink) override;
  bool reads_input(std::uint32_t owner) override;
  rewriter::HostError last_error() override;
};

// What the host needs set before a run, once per process: how a file size
// limit or a drive that is not ready is reported, say.
void prepare_host();

}  // namespace hosts

#endif  // HOSTS_HOST_FILE_SERVICES_H_
