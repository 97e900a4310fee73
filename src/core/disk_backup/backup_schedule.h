// The backup's decisions other than the copy itself: which connected drives may serve as
// backup disk, which one is the registered disk, registering and declining a disk, when a copy
// is due or overdue, what the connected disks call for now, and how much a copy would hold.
// Nothing here touches files.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/drives.h"
#include "core/settings/backup_records.h"
#include "db/database.h"

namespace quib::disk_backup {

// No new copy while the last attempt is younger than this.
inline constexpr std::int64_t kAttemptSpacingSecs = 7'200;
// The last good copy is overdue from this age on.
inline constexpr std::int64_t kOverdueAgeSecs = 604'800;
// The age told when there is no good copy to count from.
inline constexpr std::int64_t kOverdueDays = 7;
// A drive whose serial could not be read.
inline constexpr std::string_view kUnreadableSerial = "00000000";

// What the connected disks call for.
struct NothingToDo {
  bool operator==(const NothingToDo&) const = default;
};
struct CopyDue {
  core::DriveInfo drive;  // the registered disk, connected
  bool operator==(const CopyDue&) const = default;
};
struct NewDisks {
  std::vector<core::DriveInfo> drives;  // candidates to offer, in drive-list order
  bool operator==(const NewDisks&) const = default;
};
using DiskCheck = std::variant<NothingToDo, CopyDue, NewDisks>;

// The drives that may hold the backup, in drive-list order: fixed or removable, not the system
// drive, not the drive of the data root (its first two characters, upper-cased), with a size and
// a readable serial.
std::vector<core::DriveInfo> candidate_backup_drives(std::span<const core::DriveInfo> drives,
                                                     std::string_view data_root);

// The registered disk among the candidates (serial compared exactly), or nothing: no disk
// registered, or it is not connected as a candidate.
std::optional<core::DriveInfo> find_backup_drive(const DiskRecord& record,
                                                 std::span<const core::DriveInfo> drives,
                                                 std::string_view data_root);

// Whether a copy is due at `now`. No state: due. A stamp that does not parse counts as absent,
// and so does one that lies further ahead than the clock could explain (a lastOk more than the
// period ahead of now, a lastAttempt more than kAttemptSpacingSecs ahead): a wrong clock never
// holds copies back for good. lastOk: due once it is a period (everyHours) old; lastAttempt:
// not due while it is younger than kAttemptSpacingSecs. A period too long to be counted in
// seconds is never reached.
bool is_copy_due(const std::optional<CopyState>& state, const CopyOptions& options,
                 std::chrono::system_clock::time_point now);
// Whether the last good copy is overdue: no state, no lastOk (or one counted absent as above),
// or one kOverdueAgeSecs old or more.
bool is_copy_overdue(const std::optional<CopyState>& state, const CopyOptions& options,
                     std::chrono::system_clock::time_point now);
// The whole days since the last good copy, for the overdue notice: kOverdueDays without one (or
// with one counted absent), never negative.
std::int64_t days_without_copy(const std::optional<CopyState>& state, const CopyOptions& options,
                               std::chrono::system_clock::time_point now);

// Why a candidate is not proposed as the backup disk.
enum class DiskUnfit {
  Failing,   // the disk health reports it failing: the copy would be lost with it
  TooSmall,  // fewer free bytes than the copy's estimate: the copy would not fit
};

// The one rule of every place that proposes a backup disk (the offers of check_backup_disks,
// the candidates of the backup section, the disk that backup_use_disk registers): a candidate
// is unfit when its free bytes are fewer than the copy's estimate (estimate_backup_bytes with
// the stored excluded names, the defaults when they cannot be read), or when the disk health
// (drives_health, which may probe the disks when the stored probe is stale) reports its letter
// at the error level. The estimate and the health are each read once, when a disk first needs
// them, so that judging no disk reads nothing and a disk without room costs no probe.
class BackupDiskJudge {
 public:
  BackupDiskJudge(db::Database& db, std::string_view data_root);
  // Nothing when the drive may hold the backup.
  std::optional<DiskUnfit> unfit(const core::DriveInfo& drive);
  // The bytes a copy of the data root would hold.
  std::uint64_t estimate();

 private:
  db::Database& db_;
  std::string data_root_;
  std::optional<std::uint64_t> estimate_;
  std::optional<std::vector<std::string>> failing_letters_;
};

// What the connected disks call for. No disk registered: the candidates that are neither
// declined nor postponed, nor unfit (BackupDiskJudge) (NewDisks), after storing the postponed
// list pruned to the connected candidates (a failure of that write is ignored). A disk
// registered: CopyDue when it is connected and a copy is due. Every read is checked: a database
// error gives NothingToDo and writes nothing.
DiskCheck check_backup_disks(db::Database& db, std::span<const core::DriveInfo> drives,
                             std::string_view data_root, std::chrono::system_clock::time_point now);

// Adds the serial to the declined disks (once), other fields untouched. A database error while
// reading the record ends it with nothing written.
db::SqlResult<void> reject_backup_disk(db::Database& db, std::string_view serial);
// Registers the drive: serial, label, size in GiB, registeredAt now; the serial leaves the
// declined list. A database error while reading the record ends it with nothing written.
db::SqlResult<void> use_backup_disk(db::Database& db, const core::DriveInfo& drive,
                                    std::chrono::system_clock::time_point now);

// The bytes the index holds below the data root, less the folders never copied and the excluded
// names (each a folder right under the root). 0 on any database failure.
std::uint64_t estimate_backup_bytes(db::Database& db, std::string_view data_root,
                                    std::span<const std::string> excluded);

// Binds the texts in order (parameters 1, 2, …) and reads the single row's one column as a
// number.
db::SqlResult<std::int64_t> query_folder_bytes_row(db::Statement& stmt,
                                                   std::span<const std::string> parameters);

}  // namespace quib::disk_backup
