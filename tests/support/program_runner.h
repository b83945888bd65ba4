// Runs a built program in a folder, as a BBS would, and reports how it
// ended.
#ifndef TESTS_PROGRAM_RUNNER_H_
#define TESTS_PROGRAM_RUNNER_H_

#include <filesystem>
#include <string>
#include <vector>

namespace tests {

struct Finished {
  int status;  // the exit status, or 1000 + the signal that ended it
  // All of standard output, then all of standard error: empty when the
  // program printed nothing at all.
  std::string printed;
  long peak_kib = 0;        // the most memory the program held, in KiB
  std::string errors = {};  // standard error alone
};

#ifndef _WIN32
// In a child process: runs program with arguments, through the emulator
// when the tests run under one. Returns only if it cannot be started.
void exec_program(const std::filesystem::path& program,
                  const std::vector<std::string>& arguments);
#endif

// Where one of the program's standard streams, output or error, goes:
// collected, or somewhere that takes nothing.
enum class StandardOutputTo {
  collected,
  nothing,              // closed, or no handle at all
  refusal,              // /dev/full, or a handle that may only read
  pipe_without_reader,  // its reading end closed
  // Appended to the folder's dorinfo1.def or dorinfo2.def, made if need
  // be, as 2>>dorinfo2.def does.
  input_door_file,
  output_door_file,
};

// Standard input is empty; standard output and standard error are each
// collected unless told otherwise.
Finished run_in_folder(const std::filesystem::path& folder,
                       const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       StandardOutputTo output = StandardOutputTo::collected,
                       StandardOutputTo errors = StandardOutputTo::collected);

}  // namespace tests

#endif  // TESTS_PROGRAM_RUNNER_H_
