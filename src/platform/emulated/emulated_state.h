// Internal to the emulated backend: the state its facilities share, and the facility classes.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/emulated/emulated_platform.h"
#include "platform/emulated/exif_reader.h"
#include "platform/emulated/host_watch.h"

namespace quib::platform::emulated {

// Writes one JSON line to log/<file> of the PC (tool runs, elevated starts, …). Appends with
// O_APPEND so that several processes can log at once.
void append_log(const std::filesystem::path& pc_dir, std::string_view file,
                std::string_view json_line);

struct EmulatedPlatform::State {
  std::filesystem::path pc_dir;
  bool elevated = false;
  // The process runs as the system account (S-1-5-18) with the system profile, as a task of that
  // principal does: QUIB_ACCOUNT "system" at opening.
  bool system_account = false;
  // Acts are checked against the token's rights (EmulatedPlatform::set_rights_checked).
  std::atomic<bool> rights_checked{true};
  // The host program that a start of the program's own executable runs.
  std::filesystem::path program_binary;
  FaultInjector faults;

  // pc.json, cached and read again when it changed: the watch tells when it may have, and its
  // identity, modification time and size then tell whether it did.
  std::shared_ptr<const PcConfig> config();
  std::shared_ptr<const PcConfig> read_config();
  std::mutex config_mutex;
  // Read without the lock while the watch's version of pc.json has not passed cached_version;
  // the description is stored before its version.
  std::atomic<std::shared_ptr<const PcConfig>> cached_config;
  std::atomic<std::uint64_t> cached_version{0};
  struct stat cached_stamp {};
  bool stamped = false;
  std::unique_ptr<HostWatch> watch;

  // The fixed clock, when a test set one.
  std::mutex clock_mutex;
  std::optional<std::chrono::system_clock::time_point> fixed_now;

  std::unique_ptr<FileSystem> files;
  std::unique_ptr<Volumes> volumes;
  std::unique_ptr<Environment> env;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<Mutexes> mutexes;
  std::unique_ptr<Processes> processes;
  std::unique_ptr<Clock> clock;
  std::unique_ptr<DatabaseFiles> database_files;
  std::unique_ptr<Random> random;
  std::unique_ptr<Shell> shell;
  std::unique_ptr<Thumbnails> thumbnails;
  std::unique_ptr<FolderChanges> folder_changes;
  std::unique_ptr<StorePackages> store_packages;
  std::unique_ptr<SearchIndex> search_index;
  std::unique_ptr<TaskScheduler> task_scheduler;
  std::unique_ptr<Notifications> notifications;
  std::unique_ptr<Https> https;
  std::unique_ptr<Credentials> credentials;
  std::unique_ptr<Loopback> loopback;
  // Icon handles the shell gave and that were not destroyed yet.
  std::atomic<std::int64_t> live_icons{0};
  // The reader of photos' EXIF dates that the shell's property store asks (its process starts
  // on the first photo read).
  std::unique_ptr<ExifReader> exif_reader;
};

using State = EmulatedPlatform::State;

// The start of every operation: the failure injected for it, if any (after running what a test
// asked to happen just before it).
inline OsResult<void> check_fault(State& state, std::string_view operation) {
  if (auto injected = state.faults.check(operation)) return fail(std::move(*injected));
  return {};
}

// A file time as the host's utimensat takes it.
inline timespec to_timespec(FileTime t) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  std::int64_t ticks = t.time_since_epoch().count();
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// The attribute bits that SetFileAttributes stores (the others describe the item itself).
inline constexpr std::uint32_t kStoredAttributes =
    attr::kReadOnly | attr::kHidden | attr::kSystem | attr::kArchive | attr::kTemporary |
    attr::kOffline | attr::kNotContentIndexed | attr::kPinned | attr::kUnpinned |
    attr::kRecallOnOpen | attr::kRecallOnDataAccess;

// Windows makes the Administrators group the owner of what an elevated administrator creates.
inline constexpr std::string_view kAdministratorsSid = "S-1-5-32-544";
// Gives a new item to the Administrators group when this process runs elevated.
void own_created(State& state, int fd);
void own_created(State& state, const std::filesystem::path& host);

// Shared by the path and the no-follow facilities (emulated_files.cpp). The item's own attributes
// (a link reports itself).
OsResult<FileStat> host_item_stat(const std::filesystem::path& host);
// Opens a host file as FileSystem::open does: `existing` is its stat when it exists (else it is
// created as the disposition allows), `extra_flags` are added to the open flags (O_NOFOLLOW).
OsResult<std::unique_ptr<FileHandle>> open_host_file(State& state,
                                                     const std::filesystem::path& host,
                                                     const struct stat* existing,
                                                     const DriveConfig& drive,
                                                     const OpenOptions& options, int extra_flags);
// Copies an open file's data, stored attributes (a placeholder's left out), what Windows keeps in
// a file's content (property-store dates, version resource) and last-write time to a new open
// file: the time the source had when its copy began, as CopyFileW gives it, or `modified` when
// given. The creation time is the new file's own, as CopyFileW gives it.
OsResult<void> copy_host_contents(int in, int out, std::optional<FileTime> modified = std::nullopt);
// What GetFileInformationByHandle reports of an open host file on the volume of `serial`.
OsResult<FileInformation> host_file_information(int fd, std::uint32_t serial);

// The no-follow facilities (emulated_no_follow.cpp).
OsResult<std::unique_ptr<FolderHandle>> open_folder_no_follow(State& state, std::string_view path,
                                                              MissingFolders missing);
OsResult<void> rename_no_follow(State& state, std::string_view from, std::string_view to);
OsResult<void> remove_tree_no_follow(State& state, std::string_view path);
// The host descriptor of a folder that open_folder_no_follow opened; -1 for any other handle.
int held_folder_descriptor(FolderHandle& folder);

// Who a process that the emulated PC starts runs as.
struct ChildRights {
  bool elevated = false;
  bool system_account = false;
};
// Starts `program` detached with its parameter text as Processes::start_detached does (the
// program's own executable really runs against this PC; another program is answered by its rule
// or built-in emulation), with these rights, and logs the start to log/detached.jsonl.
OsResult<std::uint32_t> start_detached_as(State& state, std::string_view program,
                                          std::string_view parameters, ChildRights rights);

// The descriptor of an item that carries none of its own (SDDL): Windows' own for the system
// drive's root, the Windows folder and both Program Files folders (owned by TrustedInstaller,
// which has full control; the system account and administrators may change them; users read and
// run), and elsewhere what a new item inherits: owned by `owner`, who has full control.
std::string default_security_descriptor(State& state, std::string_view windows_path,
                                        std::string_view owner);
// The descriptor Windows gives its own folders and drive roots (those of
// default_security_descriptor that do not depend on the owner); nothing for any other path.
std::optional<std::string> windows_own_descriptor(State& state, std::string_view windows_path);

// What a process without administrator rights may change (access_control.cpp): 5 when the
// user's token lacks the rights (FILE_* masks) over the item at `win` (its stored spellings)
// and `host`, the right to add a file or a folder to a folder, or the right to delete an item
// (DELETE on it, or FILE_DELETE_CHILD on its folder). Elevated processes and the system account
// always pass.
OsResult<void> check_rights(State& state, std::string_view win, const std::filesystem::path& host,
                            bool folder, std::uint32_t rights);
// The rights an open of an existing file asks (CreateFileW): reading its data, writing it (and
// truncating it, which writes).
std::uint32_t open_rights(const OpenOptions& options, bool truncates);
OsResult<void> check_create_in(State& state, std::string_view folder_win,
                               const std::filesystem::path& folder_host, bool folder_entry);
// The rights (FILE_* masks) that check_rights weighs for the item: all of them for an elevated
// process or the system account.
std::uint32_t rights_over(State& state, std::string_view win, const std::filesystem::path& host,
                          bool folder);
OsResult<void> check_delete(State& state, std::string_view win, const std::filesystem::path& host,
                            bool folder);

// Whether the text may be a security descriptor (SDDL): 1338 otherwise, as for a text that
// ConvertStringSecurityDescriptorToSecurityDescriptorW refuses.
OsResult<void> check_sddl_text(std::string_view sddl);
// The owner SID an SDDL text gives ("O:BA" is the Administrators group's S-1-5-32-544, "O:SY"
// the system account's); nothing for a text without an owner the emulation knows.
std::optional<std::string> sddl_owner_sid(std::string_view sddl);

// The system account's profile folder (System32\config\systemprofile).
std::string system_profile_dir(State& state);

// Factories, one per facility file.
std::unique_ptr<FileSystem> make_file_system(State& state);
std::unique_ptr<Volumes> make_volumes(State& state);
std::unique_ptr<Environment> make_environment(State& state);
std::unique_ptr<Registry> make_registry(State& state);
std::unique_ptr<Mutexes> make_mutexes(State& state);
std::unique_ptr<Processes> make_processes(State& state);
std::unique_ptr<Clock> make_clock(State& state);
std::unique_ptr<DatabaseFiles> make_database_files(State& state);
std::unique_ptr<Random> make_random(State& state);
std::unique_ptr<Shell> make_shell(State& state);
std::unique_ptr<Thumbnails> make_thumbnails(State& state);
std::unique_ptr<FolderChanges> make_folder_changes(State& state);
std::unique_ptr<StorePackages> make_store_packages(State& state);
std::unique_ptr<SearchIndex> make_search_index(State& state);
std::unique_ptr<TaskScheduler> make_task_scheduler(State& state);
std::unique_ptr<Notifications> make_notifications(State& state);
std::unique_ptr<Https> make_https(State& state);
std::unique_ptr<Credentials> make_credentials(State& state);
std::unique_ptr<Loopback> make_loopback(State& state);

}  // namespace quib::platform::emulated
