// Processes: running tools with captured output, detached and elevated starts, the process
// list, and facts about the current process.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib::platform {

struct ToolRun {
  std::uint32_t exit_code = 0;
  std::string out;  // standard output, as bytes
  std::string err;  // standard error, as bytes
};

struct RunOptions {
  std::map<std::string, std::string> environment;  // added to the current environment
  std::optional<std::string> input;                // standard input
  std::optional<std::string> working_directory;
  // How long the tool may run: one still running then is ended (TerminateProcess) and the run
  // fails with kToolTimedOut. None waits for as long as the tool runs.
  std::optional<std::chrono::milliseconds> time_limit;
  // How many bytes of standard output, and as many of standard error, are read: a tool that
  // writes more is ended and the run fails with kToolOutputTooLarge. None reads all of it.
  std::optional<std::size_t> output_limit;
};

// The error of a run that its time limit ended (WAIT_TIMEOUT).
inline constexpr std::uint32_t kToolTimedOut = 258;
// The error of a run that wrote more than its output limit (ERROR_MORE_DATA).
inline constexpr std::uint32_t kToolOutputTooLarge = 234;

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string image_name;  // "explorer.exe"
  std::string path;        // the full image path when known
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Starts `program` (a full path) with these arguments, without a window, waits for it and
  // captures its output. Fails with 2 when the program cannot be started.
  virtual OsResult<ToolRun> run(std::string_view program, const std::vector<std::string>& args,
                                const RunOptions& options) = 0;
  // Starts `program` with its already built parameter text and does not wait; the process id.
  virtual OsResult<std::uint32_t> start_detached(std::string_view program,
                                                 std::string_view parameters) = 0;
  // ShellExecuteExW "runas": starts `program` elevated with its parameter text, hidden, waits
  // for it and gives its exit code. Fails with 1223 (ERROR_CANCELLED) when the user refuses the
  // elevation, otherwise with the error of the start (such as 2 for a missing program) or of
  // the wait for the process.
  // With `time_limit`, it waits for at most that long (the prompt's time included): a program
  // still running then is left running, since it may be in the middle of its step, and the
  // call fails with kToolTimedOut.
  virtual OsResult<std::uint32_t> run_elevated(std::string_view program,
                                               std::string_view parameters,
                                               std::optional<std::chrono::milliseconds> time_limit) = 0;
  OsResult<std::uint32_t> run_elevated(std::string_view program, std::string_view parameters) {
    return run_elevated(program, parameters, std::nullopt);
  }
  // ShellExecuteExW "open" (SW_SHOWNORMAL, no directory): starts `file` (a program, a document
  // or an address such as "ms-settings:appsfeatures") with its parameter text and returns at
  // once, keeping no handle. Fails with the system's error, such as 2 for a missing file.
  virtual OsResult<void> shell_open(std::string_view file, std::string_view parameters) = 0;
  // ShellExecuteExW "open" with SEE_MASK_NOCLOSEPROCESS (SW_SHOWNORMAL, no directory): starts
  // `file` with its parameter text and, when the shell hands back a process handle, waits for
  // that process (for at most `time_limit` when one is given) and gives its exit code; 0 at once
  // when no process handle came back (a document or address opened by a program that was
  // already running). A process still running at the time limit is left running, since the
  // user may be working in its window, and the call fails with kToolTimedOut. Fails with the
  // system's error, such as 2 for a missing file.
  virtual OsResult<std::uint32_t> shell_open_and_wait(
      std::string_view file, std::string_view parameters,
      std::optional<std::chrono::milliseconds> time_limit = std::nullopt) = 0;
  virtual std::vector<ProcessEntry> snapshot() = 0;
  // The full Windows path of the running executable (GetModuleFileNameW), or the error of
  // finding it.
  virtual OsResult<std::string> own_executable() = 0;
  // The current user's SID text ("S-1-5-21-…"); empty when it cannot be read (emulated: an
  // empty user sid in pc.json).
  virtual std::string current_user_sid() = 0;
  virtual bool is_elevated() = 0;
  virtual std::uint32_t current_pid() = 0;
};

}  // namespace quib::platform
