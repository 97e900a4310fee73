// The database watcher: every 3 s it looks at the backup lock, at the database's data version
// and six per-section fingerprints, and at the drive list, and reports the names of the
// sections whose data changed, so that the interface reloads only what it shows of them.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/drives.h"
#include "db/database.h"

namespace quib::changes {

// Section names of the event "quib-data-changed".
inline constexpr std::string_view kSectionPrograms = "programs";
inline constexpr std::string_view kSectionBackup = "backup";
inline constexpr std::string_view kSectionInventory = "inventory";
inline constexpr std::string_view kSectionHealth = "health";
inline constexpr std::string_view kSectionSettings = "settings";
inline constexpr std::string_view kSectionOrganization = "organization";
inline constexpr std::string_view kSectionHistory = "history";
inline constexpr std::string_view kSectionDevices = "devices";
inline constexpr std::string_view kSectionStorage = "storage";

// The line of free space on the system drive under which the settings section changes.
inline constexpr std::uint64_t kLowSystemSpaceLine = 16'106'127'360;  // 15 GiB

// The watcher's state between cycles. Constructing it takes the first looks at the drive list
// and at the backup lock; it opens no connection yet.
class DataChangeWatcher {
 public:
  explicit DataChangeWatcher(std::string db_path);

  // One cycle without the sleep: opens the read-only connection when there is none (busy
  // timeout 5,000 ms, no other pragma, no migration; a failure is retried next cycle), probes
  // "Local\QuibCopia", compares the data version and, when it moved, the six fingerprints,
  // then the drive list. The changed sections in the order they were found (a name may appear
  // twice); the first successful fingerprint read only sets the baseline.
  std::vector<std::string> cycle();

 private:
  void compare_fingerprints(std::vector<std::string>& out);
  void compare_drives(std::vector<std::string>& out);

  std::string db_path_;
  db::Database conn_;
  bool backup_held_ = false;
  std::optional<std::vector<std::string>> fingerprints_;
  std::int64_t data_version_ = 0;
  std::vector<core::DriveInfo> drives_;
};

// The differences between two drive lists as sections: "devices" when the count, or a letter,
// serial or kind at some position differs; "settings" when the system drive crosses the 15 GiB
// line; "storage" for any difference at all. Empty when the lists are equal.
std::vector<std::string> drive_list_changes(const std::vector<core::DriveInfo>& before,
                                            const std::vector<core::DriveInfo>& after);

// Receives each non-empty list of changed sections.
using SectionsSink = std::function<void(const std::vector<std::string>& sections)>;

// The watcher's loop: a cycle, then a 3 s sleep on the platform's clock, until `stop`.
void run_data_change_watcher(std::stop_token stop, std::string db_path, const SectionsSink& sink);

}  // namespace quib::changes
