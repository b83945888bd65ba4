// The file services of a Windows host.
#ifndef REWRITER_WIN32_FILE_SERVICES_H_
#define REWRITER_WIN32_FILE_SERVICES_H_

#include "rewriter/file_services.h"

namespace rewriter {

// Holds no state of its own: each call works on the name or Handle passed to it, so a handle got
// from create, open_read or open_write is the caller's to keep and to give back through close.
class Win32FileServices final : public FileServices {
 public:
  FileAttributes attributes(const char* name) override;
  Handle create(const char* name) override;
  Handle open_read(const char* name) override;
  Handle open_write(const char* name) override;
  IoResult read(Handle handle, char* buffer, std::size_t size) override;
  IoResult write(Handle handle, const char* bytes, std::size_t size) override;
  bool cut_to_zero(Handle handle) override;
  bool is_character_device(Handle handle) override;
  bool close(Handle handle) override;
  bool list_names(NameSink& sink) override;
};

}  // namespace rewriter

#endif  // REWRITER_WIN32_FILE_SERVICES_H_
