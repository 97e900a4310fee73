// The emulated PC: the Platform that stands in for Windows on Linux, over a PC folder
// (see pc_config.h for its layout).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/emulated/faults.h"
#include "platform/emulated/pc_config.h"
#include "platform/platform.h"

namespace quib::platform::emulated {

// Whether opening a PC claims the failures queued in state/failures.json for the next process.
enum class QueuedFailures { Take, Leave };

class EmulatedPlatform final : public Platform {
 public:
  // Opens the PC folder (its pc.json must exist). The process runs with administrator rights
  // when QUIB_ELEVATED is "1" (a child started through run_elevated).
  // Developer tools that only look at or edit the PC open it with QueuedFailures::Leave.
  static OsResult<std::unique_ptr<EmulatedPlatform>> open(
      const std::filesystem::path& pc_dir, QueuedFailures queued = QueuedFailures::Take);
  ~EmulatedPlatform() override;

  FileSystem& files() override;
  Volumes& volumes() override;
  Environment& env() override;
  Registry& registry() override;
  Mutexes& mutexes() override;
  Processes& processes() override;
  Clock& clock() override;
  DatabaseFiles& database_files() override;
  Random& random() override;
  Shell& shell() override;
  Thumbnails& thumbnails() override;
  FolderChanges& folder_changes() override;
  StorePackages& store_packages() override;
  SearchIndex& search_index() override;
  TaskScheduler& task_scheduler() override;
  Notifications& notifications() override;
  Https& https() override;
  Credentials& credentials() override;
  Loopback& loopback() override;

  const std::filesystem::path& pc_dir() const;
  FaultInjector& faults();
  // The machine description, read again from pc.json when that file changed.
  PcConfig config();
  // Whether this process runs with administrator rights, as read from QUIB_ELEVATED at opening;
  // a test that stands in for the elevated copy of the program sets it.
  void set_elevated(bool elevated);
  // Whether this process runs as the system account (S-1-5-18, session 0), as read from
  // QUIB_ACCOUNT at opening; a test that stands in for a task of that account sets it.
  void set_system_account(bool system_account);
  // Whether this process's writes, deletes and renames are checked against what its token may
  // do (the default). A test's setup, standing for whoever made the PC's files (Windows, an
  // installer), switches it off while it writes them.
  void set_rights_checked(bool checked);
  bool rights_checked() const;
  // Fixes the UTC clock at `at` (sleep then advances it); nothing returns to the real clock.
  void set_fixed_clock(std::optional<std::chrono::system_clock::time_point> at);
  // The host program that a start of the program's own executable (pc.json's quibExe) runs: this
  // process's own binary unless set (quib-pc starts the quib that sits beside it).
  void set_program_binary(std::filesystem::path binary);
  // The task scheduler starting tasks by itself (see scheduled_tasks.h): one task by name, the
  // tasks of the user's logon, and the subscribers of an event that Windows logs. The names of
  // the tasks started.
  OsResult<std::uint32_t> start_task(std::string_view name);
  std::vector<std::string> log_on_user();
  std::vector<std::string> log_event(std::string_view channel, std::uint32_t event_id,
                                     std::string_view detail);
  // How many icon handles of the shell were given and not destroyed yet.
  std::int64_t live_icon_handles() const;
  // The host process that reads photos' EXIF dates for the property store (exif_reader.h), while
  // one runs; and how long one read may take before that process is ended (10 s unless set).
  std::optional<int> exif_reader_process() const;
  void set_exif_read_time_limit(std::chrono::milliseconds limit);

  struct State;

 private:
  explicit EmulatedPlatform(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The environment variables through which a child process inherits its PC and rights.
inline constexpr const char* kPcEnvVar = "QUIB_PC";
inline constexpr const char* kElevatedEnvVar = "QUIB_ELEVATED";
// "system" in a process that a task of the system account started.
inline constexpr const char* kAccountEnvVar = "QUIB_ACCOUNT";

// From this call on, this process's HTTPS requests reach no host but 127.0.0.1: the test and
// benchmark mains call it first, so that nothing they run talks to the internet.
void allow_https_to_loopback_only();

// The extra roots the emulated PC trusts for HTTPS besides the host's own (quib-pc tls trust):
// PEM certificates in this file of its state folder. Only the emulated PC has them: Windows
// trusts what Windows trusts, and the program has no option for it.
inline constexpr std::string_view kTrustedRootsFile = "tls-roots.pem";

}  // namespace quib::platform::emulated
