// Failure injection for the emulated PC: the next N calls of a named operation fail with a
// given Windows error. Operation names are the Windows calls they stand for ("MoveFileEx",
// "CopyFile", "DeleteFile", "RemoveDirectory", "CreateDirectory", "CreateFile", "ReadFile",
// "WriteFile", "FlushFileBuffers", "CreateHardLink", "SetFileTime", "SetFileAttributes",
// "GetDiskFreeSpaceEx", "GetVolumeInformation", "GetSystemDirectory", "CreateMutex",
// "OpenMutex", "ShellExecuteEx", "CreateProcess", "RegSetValue", "BCryptGenRandom", …).
//
// Failures can also be queued for later processes of the same PC in state/failures.json
// ({"MoveFileEx": {"count": 1, "code": 5}}), which a process reads when it opens the PC.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"

namespace quib::platform::emulated {

class FaultInjector {
 public:
  // The next `count` calls of `operation` fail with `code`.
  void fail_next(std::string_view operation, int count, std::uint32_t code);
  void clear();
  // Called by the backend at the start of each operation: the error to fail with, if any.
  std::optional<OsError> check(std::string_view operation);
  // Adds the failures queued in state/failures.json.
  void load(const std::filesystem::path& pc_dir);

 private:
  struct Pending {
    int count = 0;
    std::uint32_t code = 0;
  };
  std::mutex mutex_;
  std::map<std::string, Pending, std::less<>> pending_;
};

}  // namespace quib::platform::emulated
