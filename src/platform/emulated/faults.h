// Failure injection for the emulated PC: the next N calls of a named operation fail with a
// given Windows error. Operation names are the Windows calls they stand for ("MoveFileEx",
// "CopyFile", "DeleteFile", "RemoveDirectory", "FindFirstFile", "FindNextFile" (once per entry
// of list_entries), "CreateDirectory", "CreateFile", "ReadFile",
// "WriteFile", "FlushFileBuffers", "CreateHardLink", "SetFileTime", "SetFileAttributes",
// "GetDiskFreeSpaceEx", "GetVolumeInformation", "GetSystemDirectory", "CreateMutex",
// "OpenMutex", "ShellExecuteEx", "CreateProcess", "RegSetValue", "BCryptGenRandom", …).
//
// A failure can also wait for its turn (the Nth call fails), tests can ask whether an injected
// failure was used, and reads can be made to hand back altered bytes, as a failing disk or cable
// would.
//
// Failures can also be queued for later processes of the same PC in state/failures.json
// ({"MoveFileEx": {"count": 1, "code": 5}}, with an optional "skip" of calls that succeed
// first), which a process reads when it opens the PC.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/core_error.h"

namespace quib::platform::emulated {

class FaultInjector {
 public:
  // The next `count` calls of `operation` fail with `code`, after `skip` calls that succeed
  // (skip 2: the third call is the first to fail). A fault test walks an operation's steps by
  // failing each call in turn.
  void fail_next(std::string_view operation, int count, std::uint32_t code, int skip = 0);
  // The next `count` calls of `operation` that name `path` (exactly as the caller writes it)
  // fail; such calls take a failure meant for their path before one meant for any path.
  void fail_next_at(std::string_view operation, std::string_view path, int count,
                    std::uint32_t code);
  // Runs `action` once, at the start of the next call of `operation`, before that call acts or
  // fails: a test stands in for another program that changes the disk between a check and an
  // act. The action may itself call the platform.
  void run_before_next(std::string_view operation, std::function<void()> action);
  // The `n`th call of `operation` from now (1 = the next) fails with `code`; the calls before it
  // go through.
  void fail_nth(std::string_view operation, int n, std::uint32_t code);
  // The next `passes` calls of `operation` on `path` succeed and the one after them fails with
  // `code` (for "FindNextFile": a listing of that folder that stops after `passes` entries).
  void fail_after_at(std::string_view operation, std::string_view path, int passes,
                     std::uint32_t code);
  // The next `count` calls of `operation` succeed but what they read is altered (reads only).
  void corrupt_next(std::string_view operation, int count);
  // How many injected failures and alterations of `operation` have not happened yet.
  int remaining(std::string_view operation);
  void clear();
  // Calls of `operation` wait at their start until resume(`operation`): a test holds a step
  // of the program where it stands while it acts from another thread.
  void pause(std::string_view operation);
  void resume(std::string_view operation);
  // Whether failures or alterations of `operation` are still waiting: a walk has passed the
  // operation's last call when the failure armed for it never came.
  bool pending(std::string_view operation) { return remaining(operation) > 0; }
  // Called by the backend at the start of each operation: waits while the operation is paused,
  // then gives the error to fail with, if any.
  std::optional<OsError> check(std::string_view operation);
  // check() for a call on `path`.
  std::optional<OsError> check(std::string_view operation, std::string_view path);
  // Called by the backend after a successful read: whether to alter what it read.
  bool corrupts(std::string_view operation);
  // Adds the failures queued in state/failures.json.
  void load(const std::filesystem::path& pc_dir);

 private:
  struct Pending {
    int count = 0;
    std::uint32_t code = 0;
    int skip = 0;  // calls that go through first
  };
  // The key of a failure meant for one path.
  static std::string path_key(std::string_view operation, std::string_view path);
  std::optional<OsError> take(std::unique_lock<std::mutex>& lock, std::string_view key);
  // Runs the action armed for the next call of `operation`, if any.
  void run_armed_action(std::string_view operation);
  std::mutex mutex_;
  std::condition_variable resumed_;
  std::map<std::string, Pending, std::less<>> pending_;
  std::map<std::string, std::function<void()>, std::less<>> before_;
  std::map<std::string, int, std::less<>> corrupt_;
  std::set<std::string, std::less<>> paused_;
};

}  // namespace quib::platform::emulated
