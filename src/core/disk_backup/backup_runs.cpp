// The copy and disk-connected runs. The copy's state is written twice per run: the attempt
// stamp before the engine (so a run that dies midway still holds the next one back for two
// hours) and the outcome after it.
#include "core/disk_backup/backup_runs.h"

#include <fmt/format.h>

#include "base/command_line.h"
#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/config/config_file.h"
#include "core/disk_backup/backup_engine.h"
#include "core/disk_backup/backup_schedule.h"
#include "core/drives.h"
#include "core/named_locks.h"
#include "core/settings/settings_store.h"
#include "db/db_path.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::disk_backup {
namespace {

template <class... Args>
std::string text_of(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

void toast(const RunNotices& notices, std::string_view title, std::string_view body_format,
           std::string_view letter) {
  if (notices.show_toast) notices.show_toast(title, text_of(body_format, letter));
}

// The copy itself, on an open connection, with "Local\QuibCopia" held by the caller.
CopyRunOutcome copy_on(db::Database& db, const RunNotices& notices) {
  const auto drives = core::all_drives();
  auto root = settings::library_root(db, drives);
  if (!root) return CopyRunFailed{root.error().text()};
  // Read checked, and first of the backup's records: a failing read must not be taken for
  // "never copied" and lose the last good copy's date under the stamp written over it.
  auto previous = read_stored_copy_state(db);
  if (!previous) return CopyRunFailed{db::format_db_error(previous.error())};
  auto confirmed = read_moves_confirmed(db);
  if (!confirmed) return CopyRunFailed{db::format_db_error(confirmed.error())};
  const DiskRecord record = load_backup_disk(db);
  auto disk = find_backup_drive(record, drives, *root);
  if (!disk) return CopyNotRun{};
  const CopyOptions options = load_copy_options(db);

  CopyState state;
  if (*previous) {
    state.last_ok = (*previous)->last_ok;
    state.data_serial = (*previous)->data_serial;
    state.held_back = (*previous)->held_back;
  }
  state.last_attempt = format_rfc3339_utc(os().clock().now());
  state.disk = disk->letter;
  if (auto stamped = save_copy_state(db, state); !stamped) {
    return CopyRunFailed{db::format_db_error(stamped.error())};
  }
  toast(notices, kCopyStartedTitle, kCopyStartedBody, disk->letter);

  // Nothing goes aside while the data drive is not the one the mirror was last in line with (a
  // new drive the user is restoring onto, folder by folder), nor while moves an earlier copy held
  // back wait for the user's word; the word counts for the drive it was given on.
  const std::optional<std::string> data_serial = data_drive_serial(drives, *root);
  MovesAside moves;
  moves.held = state.held_back > 0 ||
               (state.data_serial && data_serial && *state.data_serial != *data_serial);
  if (*confirmed && (*confirmed)->data_serial == data_serial) moves.confirmed = (*confirmed)->files;
  // A failing read only leaves the bad copies for a later run to mend.
  const std::vector<std::string> recopy = read_recopy_files(db).value_or(std::vector<std::string>{});
  auto outcome = run_backup_snapshot(*root, *disk, options, local_time_now(),
                                     user_folders_only(*root), recopy, moves);
  if (!outcome) {
    state.errors = 1;
    state.first_error = outcome.error();
  } else {
    std::vector<std::string>& errors = outcome->errors;
    if (auto written = write_last_copy_files(db, *root, winpath::join(disk->root, kCopyRootName));
        !written) {
      errors.push_back(std::move(written.error()));
    }
    state.errors = static_cast<std::uint32_t>(errors.size());
    if (!errors.empty()) state.first_error = errors.front();
    state.ok = errors.empty();
    state.copied_files = outcome->copied_files;
    state.copied_bytes = outcome->copied_bytes;
    state.moved_to_deleted = outcome->moved_to_deleted;
    state.bytes_in_copy = outcome->bytes_in_copy;
    state.duration_secs = outcome->duration_secs;
    state.held_back = outcome->held_back;
    // The mirror is in line with this drive once nothing waits.
    if (state.held_back == 0) state.data_serial = data_serial;
    if (state.ok) state.last_ok = format_rfc3339_utc(os().clock().now());
    // The word was for this copy; what a verification found meanwhile stays to be copied.
    if (*confirmed) (void)clear_moves_confirmed(db, **confirmed);
    (void)remove_recopy_files(db, outcome->repaired);
  }
  if (state.ok && state.held_back > 0) {
    if (notices.show_toast) {
      notices.show_toast(kCopyDoneTitle,
                         state.held_back == 1
                             ? text_of(kCopyDoneHeldBackOneBody, disk->letter)
                             : text_of(kCopyDoneHeldBackBody, disk->letter, state.held_back));
    }
  } else if (state.ok) {
    toast(notices, kCopyDoneTitle, kCopyDoneBody, disk->letter);
  } else if (!outcome && stopped_untouched(outcome.error())) {
    if (notices.show_toast) notices.show_toast(kCopyStoppedTitle, outcome.error());
  } else {
    toast(notices, kCopyUnfinishedTitle, kCopyUnfinishedBody, disk->letter);
  }
  if (auto stored = save_copy_state(db, state); !stored) {
    return CopyRunFailed{db::format_db_error(stored.error())};
  }
  return state;
}

// Refuses a file of the copy root that is not inside the mirror or is reached through a link.
Result<void, std::string> check_inside(std::string_view copy_root, const std::string& path) {
  const auto root_components = winpath::lowercase_components(copy_root);
  return ensure_inside_copy(root_components, path);
}

}  // namespace

int copy_run_exit_code(const CopyRunOutcome& outcome) {
  if (std::holds_alternative<CopyRunFailed>(outcome)) return 1;
  if (const auto* state = std::get_if<CopyState>(&outcome)) return state->ok ? 0 : 2;
  return 0;
}

std::optional<std::string> background_run_db_path() {
  auto appdata = os().env().variable("APPDATA");
  if (!appdata || appdata->empty()) return std::nullopt;
  return db::default_db_path();
}

CopyRunOutcome run_backup_mode(std::string_view db_path, const RunNotices& notices) {
  auto lock = core::try_lock_named_mutex(core::kBackupMutex);
  if (!lock) return CopyNotRun{};
  // A verification reading the mirror would take the copies being written for bad ones.
  if (core::probe_named_mutex(core::kVerifyMutex)) return CopyNotRun{};
  auto db = db::open_database(db_path);
  if (!db) return CopyRunFailed{db.error().text()};
  return copy_on(*db, notices);
}

int copy_mode(const RunNotices& notices) {
  auto path = background_run_db_path();
  if (!path) return 1;
  return copy_run_exit_code(run_backup_mode(*path, notices));
}

Result<void, std::string> run_disk_connected_mode(std::string_view db_path,
                                                  const RunNotices& notices) {
  auto lock = core::try_lock_named_mutex(core::kDiskConnectedMutex);
  if (!lock) return {};
  os().clock().sleep(kDiskConnectedWait);
  auto db = db::open_database(db_path);
  if (!db) return fail(db.error().text());
  const auto drives = core::all_drives();
  auto root = settings::library_root(*db, drives);
  if (!root) return fail(root.error().text());
  const DiskCheck check = check_backup_disks(*db, drives, *root, os().clock().now());
  if (std::holds_alternative<CopyDue>(check)) return spawn_self_detached(kCopyFlag);
  if (const auto* offers = std::get_if<NewDisks>(&check); offers && notices.send_notice) {
    for (const core::DriveInfo& drive : offers->drives) {
      notices.send_notice(*db, text_of(kNewDiskTagFormat, drive.serial), kNewDiskNoticeHours,
                          text_of(kNewDiskTitle, drive.letter), kNewDiskBody);
    }
  }
  return {};
}

int disk_connected_mode(const RunNotices& notices) {
  auto path = background_run_db_path();
  if (!path) return 1;
  return run_disk_connected_mode(*path, notices) ? 0 : 1;
}

Result<void, std::string> spawn_self_detached(std::string_view argument) {
  auto program = os().processes().own_executable();
  if (!program) return fail(program.error().text());
  auto parameters = ParameterBuilder().bare(argument).build();
  if (!parameters) return fail(parameters.error().text());
  auto started = os().processes().start_detached(*program, *parameters);
  if (!started) return fail(started.error().text());
  return {};
}

Result<void, std::string> write_last_copy_files(db::Database& db, std::string_view data_root,
                                                std::string_view copy_root) {
  const std::string last_copy = winpath::join(copy_root, kLastCopyFileName);
  if (auto inside = check_inside(copy_root, last_copy); !inside) {
    return fail(text_of(kCannotWriteLastCopy, inside.error()));
  }
  if (auto written = platform::write_file(os().files(), last_copy,
                                          last_copy_text(data_root, local_time_now()));
      !written) {
    return fail(text_of(kCannotWriteLastCopy, written.error().text()));
  }
  auto config = wizard::build_config_file(db, data_root);
  if (!config) return fail(db::format_db_error(config.error()));
  const std::string config_path = winpath::join(copy_root, kConfigFileName);
  if (auto inside = check_inside(copy_root, config_path); !inside) {
    return fail(text_of(wizard::kCannotSaveConfig, config_path, inside.error()));
  }
  return wizard::write_config_file(*config, config_path);
}

std::string last_copy_text(std::string_view data_root, std::chrono::local_seconds at) {
  const std::string computer = os().env().variable("COMPUTERNAME").value_or("");
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{at - day};
  const std::string when = fmt::format(
      "{:02}/{:02}/{:04} {:02}:{:02}", static_cast<unsigned>(ymd.day()),
      static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()), time.hours().count(),
      time.minutes().count());
  const std::string lines[] = {
      text_of(kLastCopyHeading, data_root, computer),
      text_of(kLastCopyWhen, when),
      "",
      std::string(kLastCopyRestore),
      text_of(kLastCopyStep1, data_root),
      std::string(kLastCopyStep2),
      std::string(kLastCopyStep3),
      "",
      text_of(kLastCopyDeleted, kDeletedFolderName),
  };
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

std::chrono::local_seconds local_time_now() {
  const auto now = os().clock().now();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch();
  return std::chrono::local_seconds{seconds + os().clock().utc_offset(now)};
}

std::optional<std::string> data_drive_serial(std::span<const core::DriveInfo> drives,
                                             std::string_view data_root) {
  auto root = normalized_data_root(data_root);
  if (!root || root->size() < 2 || (*root)[1] != ':') return std::nullopt;
  const std::string letter = text::to_upper(std::string_view(*root).substr(0, 2));
  for (const core::DriveInfo& drive : drives) {
    if (text::to_upper(drive.letter) == letter) return drive.serial;
  }
  return std::string(kUnreadableSerial);
}

std::string held_back_text(std::uint64_t files) {
  return files == 1 ? std::string(kHeldBackOneText) : text_of(kHeldBackText, files);
}

std::string held_back_confirmed_text(std::uint64_t files) {
  return files == 1 ? std::string(kHeldBackConfirmedOneText)
                    : text_of(kHeldBackConfirmedText, files);
}

NoticeTexts overdue_notice_texts(const DiskRecord& record, std::int64_t days) {
  const std::string label = record.label.empty() ? std::string() : " «" + record.label + "»";
  return NoticeTexts{text_of(kOverdueTitle, days), text_of(kOverdueBody, label)};
}

}  // namespace quib::disk_backup
