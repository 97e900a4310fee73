// Disk choice and schedule.
#include "core/disk_backup/backup_schedule.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/time_text.h"
#include "core/disk_backup/backup_engine.h"
#include "core/health/health_checks.h"

namespace quib::disk_backup {
namespace {

using std::chrono::system_clock;

constexpr std::int64_t kSecondsPerHour = 3'600;
constexpr std::int64_t kSecondsPerDay = 86'400;

// The whole seconds from `stamp` to `now` (negative for a stamp ahead of now), or nothing for a
// stamp that does not parse. Both instants are taken in microseconds first, so that stamps
// centuries apart cannot overflow the clock's nanosecond count.
std::optional<std::int64_t> age_secs(const std::optional<std::string>& stamp,
                                     system_clock::time_point now) {
  if (!stamp) return std::nullopt;
  auto at = parse_rfc3339(*stamp);
  if (!at) return std::nullopt;
  using std::chrono::microseconds;
  auto diff = std::chrono::time_point_cast<microseconds>(now) -
              std::chrono::time_point_cast<microseconds>(*at);
  return std::chrono::duration_cast<std::chrono::seconds>(diff).count();
}

// everyHours in seconds, or nothing when that many seconds cannot be counted.
std::optional<std::int64_t> period_secs(const CopyOptions& options) {
  if (options.every_hours >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / kSecondsPerHour)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(options.every_hours) * kSecondsPerHour;
}

// The age of the last good copy, when there is one that counts: a lastOk further ahead of now
// than one period is the mark of a clock that was wrong when it was written, and counts as
// absent.
std::optional<std::int64_t> last_ok_age(const CopyState& state, const CopyOptions& options,
                                        system_clock::time_point now) {
  auto age = age_secs(state.last_ok, now);
  if (!age) return std::nullopt;
  auto period = period_secs(options);
  if (period && *age < -*period) return std::nullopt;
  return age;
}

std::optional<std::int64_t> last_attempt_age(const CopyState& state, system_clock::time_point now) {
  auto age = age_secs(state.last_attempt, now);
  if (age && *age < -kAttemptSpacingSecs) return std::nullopt;
  return age;
}

bool contains(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Escapes a text for LIKE with the escape character "|".
std::string like_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|' || c == '%' || c == '_') out += '|';
    out += c;
  }
  return out;
}

}  // namespace

std::vector<core::DriveInfo> candidate_backup_drives(std::span<const core::DriveInfo> drives,
                                                     std::string_view data_root) {
  // "\\?\E:\Datos" holds its data on E: as "E:\Datos" does; a root the copy refuses is
  // looked at as it is written.
  const std::string root = normalized_data_root(data_root).value_or(std::string(data_root));
  const std::string root_drive =
      root.size() < 2 ? std::string() : text::to_upper(std::string_view(root).substr(0, 2));
  std::vector<core::DriveInfo> out;
  for (const core::DriveInfo& drive : drives) {
    if (drive.kind != core::DriveKind::Fixed && drive.kind != core::DriveKind::Removable) continue;
    if (drive.is_system) continue;
    if (text::to_upper(drive.letter) == root_drive) continue;
    if (drive.total_bytes == 0) continue;
    if (drive.serial == kUnreadableSerial) continue;
    out.push_back(drive);
  }
  return out;
}

std::optional<core::DriveInfo> find_backup_drive(const DiskRecord& record,
                                                 std::span<const core::DriveInfo> drives,
                                                 std::string_view data_root) {
  if (!record.serial) return std::nullopt;
  for (core::DriveInfo& drive : candidate_backup_drives(drives, data_root)) {
    if (drive.serial == *record.serial) return std::move(drive);
  }
  return std::nullopt;
}

bool is_copy_due(const std::optional<CopyState>& state, const CopyOptions& options,
                 system_clock::time_point now) {
  if (!state) return true;
  bool due = true;
  if (auto age = last_ok_age(*state, options, now)) {
    auto period = period_secs(options);
    due = period && *age >= *period;
  }
  if (auto age = last_attempt_age(*state, now)) due = due && *age >= kAttemptSpacingSecs;
  return due;
}

bool is_copy_overdue(const std::optional<CopyState>& state, const CopyOptions& options,
                     system_clock::time_point now) {
  if (!state) return true;
  auto age = last_ok_age(*state, options, now);
  return !age || *age >= kOverdueAgeSecs;
}

std::int64_t days_without_copy(const std::optional<CopyState>& state, const CopyOptions& options,
                               system_clock::time_point now) {
  if (!state) return kOverdueDays;
  auto age = last_ok_age(*state, options, now);
  if (!age) return kOverdueDays;
  return std::max<std::int64_t>(0, *age / kSecondsPerDay);
}

BackupDiskJudge::BackupDiskJudge(db::Database& db, std::string_view data_root)
    : db_(db), data_root_(data_root) {}

std::uint64_t BackupDiskJudge::estimate() {
  if (!estimate_) {
    auto options = read_copy_options(db_);
    estimate_ = estimate_backup_bytes(db_, data_root_,
                                      options ? options->excluded : CopyOptions{}.excluded);
  }
  return *estimate_;
}

std::optional<DiskUnfit> BackupDiskJudge::unfit(const core::DriveInfo& drive) {
  // Room first: it is one query, where the health may have to probe the disks.
  if (drive.free_bytes < estimate()) return DiskUnfit::TooSmall;
  if (!failing_letters_) {
    failing_letters_.emplace();
    for (const health::DriveProblem& p :
         health::drives_health(db_, health::ProbeRefresh::WhenStale)) {
      if (p.level == status::StatusLevel::Error) failing_letters_->push_back(p.letter);
    }
  }
  const bool failing = std::any_of(failing_letters_->begin(), failing_letters_->end(),
                                   [&](const std::string& letter) {
                                     return text::equal_ignoring_ascii_case(letter, drive.letter);
                                   });
  if (failing) return DiskUnfit::Failing;
  return std::nullopt;
}

DiskCheck check_backup_disks(db::Database& db, std::span<const core::DriveInfo> drives,
                             std::string_view data_root, system_clock::time_point now) {
  auto record = read_backup_disk(db);
  if (!record) return NothingToDo{};
  if (!record->serial) {
    std::vector<core::DriveInfo> candidates = candidate_backup_drives(drives, data_root);
    auto stored = read_postponed_disks(db);
    if (!stored) return NothingToDo{};
    std::vector<std::string> postponed;
    for (std::string& serial : *stored) {
      bool connected = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const core::DriveInfo& d) { return d.serial == serial; });
      if (connected) postponed.push_back(std::move(serial));
    }
    // The next check prunes again; a failure here changes nothing of what is offered.
    (void)save_postponed_disks(db, postponed);
    // A disk that Windows reports failing, or that has no room for the copy, is not offered.
    BackupDiskJudge judge(db, data_root);
    NewDisks offers;
    for (core::DriveInfo& drive : candidates) {
      if (contains(record->rejected, drive.serial) || contains(postponed, drive.serial)) continue;
      if (judge.unfit(drive)) continue;
      offers.drives.push_back(std::move(drive));
    }
    if (offers.drives.empty()) return NothingToDo{};
    return offers;
  }
  auto drive = find_backup_drive(*record, drives, data_root);
  if (!drive) return NothingToDo{};
  auto state = read_stored_copy_state(db);
  if (!state) return NothingToDo{};
  auto options = read_copy_options(db);
  if (!options) return NothingToDo{};
  if (!is_copy_due(*state, *options, now)) return NothingToDo{};
  return CopyDue{std::move(*drive)};
}

db::SqlResult<void> reject_backup_disk(db::Database& db, std::string_view serial) {
  DiskRecord record = TRY(read_backup_disk(db));
  if (!contains(record.rejected, serial)) record.rejected.emplace_back(serial);
  return save_backup_disk(db, record);
}

db::SqlResult<void> use_backup_disk(db::Database& db, const core::DriveInfo& drive,
                                    system_clock::time_point now) {
  DiskRecord record = TRY(read_backup_disk(db));
  std::erase(record.rejected, drive.serial);
  record.serial = drive.serial;
  record.label = drive.label;
  record.size_gb = drive.total_bytes >> 30;
  record.registered_at = format_rfc3339_utc(now);
  return save_backup_disk(db, record);
}

std::uint64_t estimate_backup_bytes(db::Database& db, std::string_view data_root,
                                    std::span<const std::string> excluded) {
  std::string_view root = data_root;
  while (!root.empty() && root.back() == '\\') root.remove_suffix(1);
  const std::string escaped_root = like_escaped(root);
  // The left-out folders travel as one JSON list of LIKE patterns, so that the statement stays
  // one literal whatever their number.
  nlohmann::json patterns = nlohmann::json::array();
  auto leave_out = [&](std::string_view name) {
    patterns.push_back(escaped_root + "\\" + like_escaped(name) + "\\%");
  };
  for (std::string_view name : kNeverCopied) leave_out(name);
  for (const std::string& name : excluded) leave_out(name);
  auto stmt = db.prepare(
      "SELECT COALESCE(SUM(tamano), 0) FROM archivos WHERE ruta LIKE ?1 ESCAPE '|' "
      "AND NOT EXISTS (SELECT 1 FROM json_each(?2) AS fuera "
      "WHERE archivos.ruta LIKE fuera.value ESCAPE '|')");
  if (!stmt) return 0;
  const std::vector<std::string> parameters{
      escaped_root + "\\%", patterns.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
  auto bytes = query_folder_bytes_row(*stmt, parameters);
  if (!bytes || *bytes < 0) return 0;
  return static_cast<std::uint64_t>(*bytes);
}

db::SqlResult<std::int64_t> query_folder_bytes_row(db::Statement& stmt,
                                                   std::span<const std::string> parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    TRY(stmt.bind(static_cast<int>(i + 1), std::string_view(parameters[i])));
  }
  if (!TRY(stmt.step())) return fail(SqliteError{1, 1, std::string("no row")});
  return stmt.column_int64(0);
}

}  // namespace quib::disk_backup
