/*
 * Runs a program in a given folder, waits for it to end and returns its exit status, its printed
 * text and its peak memory. Windows and POSIX hosts each have their own run_in_folder. Standard
 * output is collected, absent, refusing writes or a pipe without a reader, as output_to says,
 * while standard error is collected in every case. Windows gathers the text in a file, POSIX
 * through a pipe. When a pipe cannot be made, or Windows cannot start the program, the status is
 * -1 and the text gives the reason.
 */
#include "tests/program_runner.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first.
#include <psapi.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <fstream>
#include <iterator>
#include <sstream>

namespace rewriter {

#ifdef _WIN32

namespace {

// Quotes one argument so that the C runtime's parser gives it back whole.
std::string quoted(const std::string& argument) {
  std::string out = "\"";
  // Backslashes are held back until the next character is known, as the parser treats them
  // specially only before a quote.
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: one becomes three, the last of which escapes
    // the quote. Before other characters they stay as they are.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // These stand before the closing quote, so they are doubled; a single one would escape it.
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

}  // namespace

Finished run_in_folder(const std::filesystem::path& folder,
                       const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       StandardOutputTo output_to) {
  std::filesystem::path output = folder;
  // Added to the path without a separator, so node1 gives node1.printed beside the folder, where
  // it is not among the program's own files.
  output += ".printed";
  // The TRUE makes the handles inheritable; without it the child could not use them.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE printed =
      CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE nothing =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  HANDLE standard_output = printed;
  HANDLE refusing = INVALID_HANDLE_VALUE;
  switch (output_to) {
    case StandardOutputTo::collected:
      break;
    case StandardOutputTo::nothing:
      standard_output = nullptr;
      break;
    case StandardOutputTo::refusal:
      // The collected file itself, opened again for reading only.
      refusing = CreateFileW(output.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
      standard_output = refusing;
      break;
    case StandardOutputTo::pipe_without_reader: {
      HANDLE reader = INVALID_HANDLE_VALUE;
      CreatePipe(&reader, &refusing, &inherit, 0);
      // Closed before the start, so that the child inherits no read end and its writes fail.
      CloseHandle(reader);
      standard_output = refusing;
      break;
    }
  }
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nothing;
  start.hStdOutput = standard_output;
  start.hStdError = printed;
  std::string command = quoted(program.filename().string());
  for (const std::string& argument : arguments) {
    command += ' ';
    command += quoted(argument);
  }
  // CreateProcessW may write into the command line, so it needs a buffer that can be changed.
  std::wstring wide(command.begin(), command.end());
  PROCESS_INFORMATION process{};
  // wine now and then fails to start a process while many start at once;
  // the program has not run then, so a few more tries hide nothing.
  BOOL started = FALSE;
  DWORD error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(100);
    started =
        CreateProcessW(program.c_str(), wide.data(), nullptr, nullptr, TRUE, 0,
                       nullptr, folder.c_str(), &start, &process);
    // Taken at once, before the CloseHandle calls can change it.
    if (!started) error = GetLastError();
  }
  CloseHandle(printed);
  CloseHandle(nothing);
  if (refusing != INVALID_HANDLE_VALUE) CloseHandle(refusing);
  if (!started) {
    return {-1, "could not start " + program.string() + ": error " +
                    std::to_string(error)};
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  // The open process handle keeps the exit code and the memory counters available after the end,
  // so both are read before it is closed.
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::ifstream in(output, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  // Windows does not delete a file that this stream still holds open.
  in.close();
  std::filesystem::remove(output);
  return {static_cast<int>(code), text,
          static_cast<long>(memory.PeakWorkingSetSize / 1024)};
}

#else

// Replaces the calling process, so it belongs in a forked child. It returns only when the exec
// fails, and the caller must then end the child.
void exec_program(const std::filesystem::path& program,
                  const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
#ifdef RATELOCK_PROGRAM_EMULATOR
  // Split at blanks, so the setting may bring options; the program's path follows as one more
  // argument.
  std::istringstream emulator(RATELOCK_PROGRAM_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
#endif
  words.push_back(program.string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  // The pointers lead into words, so they are taken only once it is complete: a later push_back
  // could move the strings.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
}

Finished run_in_folder(const std::filesystem::path& folder,
                       const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       StandardOutputTo output_to) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {-1, "no pipe"};
  int unread[2] = {-1, -1};
  if (output_to == StandardOutputTo::pipe_without_reader) {
    // The read end is closed before the fork, so neither process holds it.
    if (::pipe(unread) != 0) return {-1, "no pipe"};
    ::close(unread[0]);
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, 0);
    ::dup2(pipe_ends[1], 1);
    ::dup2(pipe_ends[1], 2);
    ::close(pipe_ends[0]);
    // Standard error already has the collecting pipe, so the cases change descriptor 1 alone.
    switch (output_to) {
      case StandardOutputTo::collected:
        break;
      case StandardOutputTo::nothing:
        ::close(1);
        break;
      // Writes to /dev/full fail as on a full disk.
      case StandardOutputTo::refusal:
        ::dup2(::open("/dev/full", O_WRONLY), 1);
        break;
      case StandardOutputTo::pipe_without_reader:
        // As a shell leaves it: the program must see to the signal itself.
        std::signal(SIGPIPE, SIG_DFL);
        ::dup2(unread[1], 1);
        ::close(unread[1]);
        break;
    }
    if (::chdir(folder.c_str()) == 0) exec_program(program, arguments);
    ::_exit(127);
  }
  ::close(pipe_ends[1]);
  if (unread[1] >= 0) ::close(unread[1]);
  std::string printed;
  char buffer[256];
  ssize_t got;
  // Ends once all write ends are closed, which is why the parent gave up its own. Reading comes
  // before the wait, as a child that fills the pipe would otherwise block for good.
  while ((got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0) {
    printed.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int wait_status = 0;
  struct rusage usage {};
  ::wait4(child, &wait_status, 0, &usage);
  // A signal's number is lifted clear of the exit codes 0 to 255: SIGPIPE, 13, gives 1013.
  const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                            : 1000 + WTERMSIG(wait_status);
  return {status, printed, usage.ru_maxrss};
}

#endif

}  // namespace rewriter
