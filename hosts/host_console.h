// What each host gives the shared answer to a command line: its console's
// ways, what its arguments ask for, its standard output and its standard
// error. Each host has its own console.cc; the build compiles exactly one.
#ifndef HOSTS_HOST_CONSOLE_H_
#define HOSTS_HOST_CONSOLE_H_

#include <cstddef>

#include "rewriter/command_line.h"
#include "rewriter/file_services.h"

namespace hosts {

// Whose switches and line ends the host's people use.
extern const rewriter::Console kHostConsole;

// What the command line asks for. POSIX and Windows read main's arguments;
// DOS, whose start-up gives main none, reads its command tail.
rewriter::Asked host_asked(int count, const char* const* arguments);

// Standard output, or standard error.
class StandardStream final : public rewriter::TextOutput {
 public:
  enum Which { output, error };
  explicit StandardStream(Which which) : which_(which) {}
  // Whether the program has such a stream of its own. It has not when it
  // has none at all. Nor has it under wine when the stream is one of wine's
  // own channels, which wine puts in the place of a closed one. If it has,
  // `facts` tells what the stream leads to, as an open tells it of a door
  // file, where the host can.
  [[nodiscard]] bool own(rewriter::FileFacts& facts) const;
  // One write of the host's, for as many of the bytes as it takes.
  rewriter::IoResult write(const char* bytes, std::size_t size) override;

 private:
  Which which_;
};

}  // namespace hosts

#endif  // HOSTS_HOST_CONSOLE_H_
