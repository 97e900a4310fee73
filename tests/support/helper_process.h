// Helper processes for multi-process tests: the test binary started again with
// "--helper NAME ARGS…" runs the registered helper instead of the tests.
#pragma once

#if defined(_WIN32)
#include <cstdint>
#else
#include <sys/types.h>
#endif

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quib::test {

using HelperFn = int (*)(const std::vector<std::string>& args);

struct HelperRegistrar {
  HelperRegistrar(const char* name, HelperFn fn);
};

// Runs the helper named in argv if there is one; its exit code, or nothing to run the tests.
// When the binary is started without "--helper" while kChildHelperEnvVar names a helper (the
// program starting its own executable through the emulated PC, such as an elevated start), that
// helper runs with the whole argument list, the program path first.
std::optional<int> run_helper_if_asked(int argc, char** argv);

inline constexpr const char* kChildHelperEnvVar = "QUIB_TEST_CHILD_HELPER";
// The exit code of the test binary started with a program's arguments and no helper named.
inline constexpr int kNoHelperExitCode = 86;

// While it lives, a start of the program's own executable runs the named helper instead.
class ChildHelperScope {
 public:
  explicit ChildHelperScope(const std::string& name);
  ~ChildHelperScope();
  ChildHelperScope(const ChildHelperScope&) = delete;
  ChildHelperScope& operator=(const ChildHelperScope&) = delete;
};

// A running helper process. Its standard output is a pipe that the test reads line by line.
class HelperProcess {
 public:
  // Starts `name` with `args`; `env` is added to the inherited environment.
  HelperProcess(const std::string& name, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {});
  ~HelperProcess();  // kills the helper if it still runs
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

#if defined(_WIN32)
  std::uint32_t pid() const { return pid_; }
#else
  pid_t pid() const { return pid_; }
#endif
  // The next line the helper printed (without the newline), or nothing at its end or after
  // the timeout.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits for the helper to end; its exit code (128 + signal when killed; on Windows the code
  // TerminateProcess gave).
  int wait();
  // As wait(), for at most `timeout`; nothing when the helper still runs then.
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  void kill();

 private:
#if defined(_WIN32)
  std::uint32_t pid_ = 0;
  void* process_ = nullptr;  // the process's handle
  void* out_ = nullptr;      // the read end of its standard output
#else
  pid_t pid_ = -1;
  int out_fd_ = -1;
#endif
  std::string buffer_;
  bool reaped_ = false;
  int status_ = 0;
};

// How a program run to its end finished: its exit code (128 + signal when killed) and what
// it wrote to standard output and standard error.
struct Finished {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs `argv` with this environment minus the variables named in `unset`, and waits for it
// for at most `timeout` (then kills it and gives nothing).
std::optional<Finished> run_to_end(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& unset,
                                   std::chrono::milliseconds timeout);

// The first line that a process writes into the fifo (made with mkfifo), or nothing after 20
// seconds: how a test hears from a detached process it cannot wait for.
std::optional<std::string> read_fifo_line(const std::filesystem::path& fifo);

// The program's arguments in UTF-8: argv itself, but on Windows read from the wide command line,
// since the narrow argv is in the ANSI code page there.
std::vector<std::string> program_arguments(int argc, char** argv);

// The path of the running test binary.
std::string self_executable();

// Opens the emulated PC named by QUIB_PC and installs it as the platform, as a program started
// against a PC does. False when the variable is missing or the PC does not open. On Windows it
// installs the machine itself.
bool install_pc_from_environment();

}  // namespace quib::test

#define QUIB_TEST_HELPER(name)                                                            \
  static int quib_helper_##name(const std::vector<std::string>& args);                    \
  static ::quib::test::HelperRegistrar quib_helper_reg_##name(#name, quib_helper_##name); \
  static int quib_helper_##name(const std::vector<std::string>& args)
