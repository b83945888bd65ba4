#include "tests/support/program_runner.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first.
#include <psapi.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#endif

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tests {

#ifdef _WIN32

namespace {

// Quotes one argument so that the C runtime's parser gives it back whole.
std::string quoted(const std::string& argument) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// The handle a standard stream goes to: its collected file, or one that
// takes nothing. A handle made for it joins made, to be closed once the
// program has started.
HANDLE stream_handle(StandardOutputTo to, HANDLE collected,
                     const std::filesystem::path& file,
                     const std::filesystem::path& folder,
                     SECURITY_ATTRIBUTES* inherit, std::vector<HANDLE>& made) {
  HANDLE handle = collected;
  switch (to) {
    case StandardOutputTo::input_door_file:
    case StandardOutputTo::output_door_file:
      handle = CreateFileW(
          (folder / (to == StandardOutputTo::input_door_file ? "dorinfo1.def"
                                                             : "dorinfo2.def"))
              .c_str(),
          FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, inherit,
          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      made.push_back(handle);
      break;
    case StandardOutputTo::collected:
      break;
    case StandardOutputTo::nothing:
      handle = nullptr;
      break;
    case StandardOutputTo::refusal:
      // The collected file itself, opened again for reading only.
      handle = CreateFileW(file.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, inherit,
                           OPEN_EXISTING, 0, nullptr);
      made.push_back(handle);
      break;
    case StandardOutputTo::pipe_without_reader: {
      HANDLE reader = INVALID_HANDLE_VALUE;
      CreatePipe(&reader, &handle, inherit, 0);
      CloseHandle(reader);
      made.push_back(handle);
      break;
    }
  }
  return handle;
}

// What a collected file holds; the file is removed.
std::string take_collected(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  in.close();
  std::filesystem::remove(file);
  return text;
}

}  // namespace

Finished run_in_folder(const std::filesystem::path& folder,
                       const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       StandardOutputTo output_to, StandardOutputTo errors_to) {
  std::filesystem::path output = folder;
  output += ".printed";
  std::filesystem::path errors = folder;
  errors += ".errors";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const auto collect = [&inherit](const std::filesystem::path& file) {
    return CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  const HANDLE printed = collect(output);
  const HANDLE printed_errors = collect(errors);
  const HANDLE nothing =
      CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &inherit, OPEN_EXISTING, 0, nullptr);
  std::vector<HANDLE> made;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = nothing;
  start.hStdOutput =
      stream_handle(output_to, printed, output, folder, &inherit, made);
  start.hStdError =
      stream_handle(errors_to, printed_errors, errors, folder, &inherit, made);
  std::string command = quoted(program.filename().string());
  for (const std::string& argument : arguments) {
    command += ' ';
    command += quoted(argument);
  }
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
    if (!started) error = GetLastError();
  }
  CloseHandle(printed);
  CloseHandle(printed_errors);
  CloseHandle(nothing);
  for (const HANDLE handle : made) {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  if (!started) {
    take_collected(output);
    take_collected(errors);
    return {-1, "could not start " + program.string() + ": error " +
                    std::to_string(error)};
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  PROCESS_MEMORY_COUNTERS memory{};
  GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const std::string error_text = take_collected(errors);
  return {static_cast<int>(code), take_collected(output) + error_text,
          static_cast<long>(memory.PeakWorkingSetSize / 1024), error_text};
}

#else

void exec_program(const std::filesystem::path& program,
                  const std::vector<std::string>& arguments) {
  std::vector<std::string> words;
#ifdef RATELOCK_PROGRAM_EMULATOR
  std::istringstream emulator(RATELOCK_PROGRAM_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
#endif
  words.push_back(program.string());
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
}

namespace {

// Points descriptor fd of a child at where to sends it: the collecting pipe,
// or somewhere that takes nothing. unread is a pipe's writing end whose
// reader is gone.
void redirect(int fd, StandardOutputTo to, int collecting, int unread,
              const std::filesystem::path& folder) {
  ::dup2(collecting, fd);
  switch (to) {
    case StandardOutputTo::input_door_file:
    case StandardOutputTo::output_door_file:
      ::dup2(::open((folder / (to == StandardOutputTo::input_door_file
                                   ? "dorinfo1.def"
                                   : "dorinfo2.def"))
                        .c_str(),
                    O_WRONLY | O_APPEND | O_CREAT, 0644),
             fd);
      break;
    case StandardOutputTo::collected:
      break;
    case StandardOutputTo::nothing:
      ::close(fd);
      break;
    case StandardOutputTo::refusal:
      ::dup2(::open("/dev/full", O_WRONLY), fd);
      break;
    case StandardOutputTo::pipe_without_reader:
      // As a shell leaves it: the program must see to the signal itself.
      std::signal(SIGPIPE, SIG_DFL);
      ::dup2(unread, fd);
      break;
  }
}

// Reads the standard output and errors of a child to their ends, both at
// once, so that a full pipe of one cannot stall the other.
std::array<std::string, 2> read_both(int output, int errors) {
  std::array<std::string, 2> texts;
  pollfd open[2] = {{output, POLLIN, 0}, {errors, POLLIN, 0}};
  while (open[0].fd >= 0 || open[1].fd >= 0) {
    if (::poll(open, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t i = 0; i < 2; ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      char buffer[256];
      const ssize_t got = ::read(open[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        texts[i].append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(open[i].fd);
        open[i].fd = -1;
      }
    }
  }
  for (const pollfd& end : open) {
    if (end.fd >= 0) ::close(end.fd);
  }
  return texts;
}

}  // namespace

Finished run_in_folder(const std::filesystem::path& folder,
                       const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       StandardOutputTo output_to, StandardOutputTo errors_to) {
  int output[2];
  int errors[2];
  int unread[2];
  if (::pipe(output) != 0) return {-1, "no pipe"};
  if (::pipe(errors) != 0) return {-1, "no pipe"};
  if (::pipe(unread) != 0) return {-1, "no pipe"};
  ::close(unread[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    const int nothing = ::open("/dev/null", O_RDONLY);
    ::dup2(nothing, 0);
    redirect(1, output_to, output[1], unread[1], folder);
    redirect(2, errors_to, errors[1], unread[1], folder);
    for (const int fd :
         {output[0], output[1], errors[0], errors[1], unread[1], nothing}) {
      if (fd > 2) ::close(fd);
    }
    if (::chdir(folder.c_str()) == 0) exec_program(program, arguments);
    ::_exit(127);
  }
  ::close(output[1]);
  ::close(errors[1]);
  ::close(unread[1]);
  const std::array<std::string, 2> texts = read_both(output[0], errors[0]);
  int wait_status = 0;
  struct rusage usage {};
  ::wait4(child, &wait_status, 0, &usage);
  const int status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                            : 1000 + WTERMSIG(wait_status);
  return {status, texts[0] + texts[1], usage.ru_maxrss, texts[1]};
}

#endif

}  // namespace tests
