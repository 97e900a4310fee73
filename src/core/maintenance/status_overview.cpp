// The status overview and the watchdog. Every source is read afresh on each build; the only
// things it writes are the disk probe's cache, the time of a catch-up it asked for and the time
// it began to wait for a first system cleanup.
#include "core/maintenance/status_overview.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/format.h"
#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/disk_backup/backup_runs.h"
#include "core/disk_backup/backup_schedule.h"
#include "core/drives.h"
#include "core/health/disk_probes.h"
#include "core/health/health_checks.h"
#include "core/maintenance/low_space.h"
#include "core/maintenance/notify.h"
#include "core/maintenance/pass_report.h"
#include "core/maintenance/task_state.h"
#include "core/maintenance/tasks.h"
#include "core/named_locks.h"
#include "core/organizer/organizer_settings.h"
#include "core/paths/protected_files.h"
#include "core/programs/installed_set.h"
#include "core/programs/program_entries.h"
#include "core/programs/programs_pass.h"
#include "core/programs/uninstall_registry.h"
#include "core/settings/backup_records.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "core/trash/trash_context.h"
#include "db/backup.h"
#include "platform/platform.h"

namespace quib::status {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::size_t kUnusedProgramsSwitch = 1;
constexpr std::uint64_t kFiveGiB = 5 * settings::kGiB;

// The user folders of the Windows-folders item: their value under User Shell Folders and the
// name shown.
constexpr std::pair<std::string_view, std::string_view> kUserFolders[] = {
    {"Desktop", "Escritorio"},
    {"Personal", "Documentos"},
    {"{374DE290-123F-4565-9164-39C4925E467B}", "Descargas"},
    {"My Music", "Música"},
    {"My Pictures", "Imágenes"},
    {"My Video", "Vídeos"},
};

template <class... Args>
std::string text_of(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

StatusItem item(std::string_view label, StatusLevel level, std::string detail) {
  return StatusItem{std::string(label), level, std::move(detail), std::nullopt};
}

// How a time is shown: "07/03 04:15", "04:15" or "07/03 a las 04:15", in the PC's local time.
enum class Shown { day_and_time, time, day_at_time };

std::string local_text(Clock::time_point at, Shown shown) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const std::chrono::local_seconds local{seconds.time_since_epoch() + os().clock().utc_offset(at)};
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{local - day};
  const auto d = static_cast<unsigned>(ymd.day());
  const auto m = static_cast<unsigned>(ymd.month());
  const auto h = time.hours().count();
  const auto min = time.minutes().count();
  switch (shown) {
    case Shown::time:
      return fmt::format("{:02}:{:02}", h, min);
    case Shown::day_at_time:
      return fmt::format("{:02}/{:02} a las {:02}:{:02}", d, m, h, min);
    case Shown::day_and_time:
      break;
  }
  return fmt::format("{:02}/{:02} {:02}:{:02}", d, m, h, min);
}

// The maintenance task started at once; what the scheduler answers is not looked at.
void start_maintenance_task() { (void)maintenance::run_task_now(maintenance::kMaintenanceTask); }

// The maintenance task started for low space, unless the overview already started it for that
// less than a pass interval ago (a time in the future is no recent start).
void start_for_low_space(db::Database& db, Clock::time_point now) {
  if (auto stored = settings::read_setting_in_maintenance(db, kLowSpaceStartKey); stored && *stored) {
    if (auto started = parse_rfc3339(**stored); started && *started <= now && now - *started < kPassInterval) {
      return;
    }
  }
  (void)settings::set_setting(db, kLowSpaceStartKey, format_rfc3339_utc(now));
  start_maintenance_task();
}

// The system cleanup's lateness, when its task is there: its last report older than
// kSystemCleanAge, or none that long after the overview first looked for one.
std::optional<std::string> late_system_cleanup(db::Database& db) {
  const Clock::time_point now = os().clock().now();
  const auto report = maintenance::read_last_pass(db, maintenance::PassKind::system_cleanup);
  if (const auto at = report ? parse_rfc3339(report->at) : std::nullopt) {
    if (now - *at <= kSystemCleanAge) return std::nullopt;
    return text_of(kSystemCleanOldText, local_text(*at, Shown::day_at_time));
  }
  auto stored = settings::read_setting_in_maintenance(db, kSystemCleanAwaitedKey);
  const auto awaited = stored && *stored ? parse_rfc3339(**stored) : std::nullopt;
  if (!awaited) {
    (void)settings::set_setting(db, kSystemCleanAwaitedKey, format_rfc3339_utc(now));
    return std::nullopt;
  }
  if (now - *awaited <= kSystemCleanAge) return std::nullopt;
  return std::string(kSystemCleanNeverText);
}

StatusItem background_item(db::Database& db) {
  const bool real = organizer::is_acting_on_real_folders(db).value_or(false);
  if (!real) return item(kBackgroundLabel, StatusLevel::Warning, std::string(kTestModeText));
  const auto maintenance = maintenance::query_task_enabled(maintenance::kMaintenanceTask);
  const auto system = maintenance::query_task_enabled(maintenance::kSystemCleanTask);
  if (maintenance == maintenance::FeatureState::enabled) {
    if (system != maintenance::FeatureState::missing) {
      if (system != maintenance::FeatureState::disabled) {
        if (auto late = late_system_cleanup(db)) {
          return item(kBackgroundLabel, StatusLevel::Warning, std::move(*late));
        }
      }
      return item(kBackgroundLabel, StatusLevel::Ok, std::string(kBothTasksText));
    }
    // The system cleanup's task is registered only for an executable that nobody but an
    // administrator can replace; without it the maintenance still works as it should.
    auto executable = os().processes().own_executable();
    if (executable && !maintenance::is_protected_executable(*executable)) {
      return item(kBackgroundLabel, StatusLevel::Ok, std::string(kSystemTaskWithheldText));
    }
  }
  return item(kBackgroundLabel, StatusLevel::Error, std::string(kTaskMissingText));
}

// The time of the catch-up asked for after the report of `report_at`: the first one stored after
// that report, else now (then stored).
Clock::time_point catch_up_requested(db::Database& db, Clock::time_point report_at,
                                     Clock::time_point now) {
  if (auto stored = settings::read_setting_in_maintenance(db, kPassRequestedKey); stored && *stored) {
    if (auto requested = parse_rfc3339(**stored); requested && *requested > report_at) {
      return *requested;
    }
  }
  (void)settings::set_setting(db, kPassRequestedKey, format_rfc3339_utc(now));
  return now;
}

StatusItem last_pass_item(db::Database& db, Clock::time_point now,
                          const maintenance::PassReport* running_pass) {
  const auto report = running_pass != nullptr
                          ? std::optional<maintenance::PassReport>(*running_pass)
                          : maintenance::read_last_pass(db, maintenance::PassKind::normal);
  const auto at = report ? parse_rfc3339(report->at) : std::nullopt;
  if (!at) return item(kLastPassLabel, StatusLevel::Warning, std::string(kNoPassYetText));
  const auto too_old = [&] {
    std::string text = text_of(kPassTooOldText, local_text(*at, Shown::day_and_time));
    if (!report->failures.empty()) text = text_of(kWithLastErrorText, text, report->failures.front());
    return item(kLastPassLabel, StatusLevel::Error, std::move(text));
  };
  if (now - *at > kPassAge) {
    if (maintenance::query_task_enabled(maintenance::kMaintenanceTask) !=
        maintenance::FeatureState::enabled) {
      return too_old();
    }
    start_maintenance_task();
    // Passes that die before storing their report would otherwise read as catching up for ever.
    if (now - catch_up_requested(db, *at, now) > kCatchUpLimit) return too_old();
    return item(kLastPassLabel, StatusLevel::Ok, std::string(kCatchingUpText));
  }
  if (report->failures.empty()) {
    return item(kLastPassLabel, StatusLevel::Ok, text_of(kPassOkText, local_text(*at, Shown::time)));
  }
  return item(kLastPassLabel, StatusLevel::Warning,
              text_of(kPassWithErrorsText, report->failures.front()));
}

StatusItem database_item(std::string_view db_path) {
  std::optional<platform::FileStat> backup;
  if (auto folder = winpath::parent(db_path)) {
    if (auto st = os().files().stat(winpath::join(*folder, db::kSelfBackupName),
                                    platform::Follow::Links)) {
      backup = *st;
    }
  }
  if (!backup) return item(kDatabaseLabel, StatusLevel::Warning, std::string(kNoSelfBackupText));
  const auto written = std::chrono::time_point_cast<Clock::duration>(backup->modified);
  return item(kDatabaseLabel, StatusLevel::Ok,
              text_of(kSelfBackupText, local_text(written, Shown::day_at_time)));
}

StatusItem backup_item(db::Database& db, Clock::time_point now) {
  const disk_backup::DiskRecord record = disk_backup::load_backup_disk(db);
  const std::optional<disk_backup::CopyState> state = disk_backup::load_copy_state(db);
  const disk_backup::CopyOptions options = disk_backup::load_copy_options(db);
  std::optional<std::string> last;
  if (state && state->last_ok) {
    if (auto at = parse_rfc3339(*state->last_ok)) last = local_text(*at, Shown::day_at_time);
  }
  if (!record.serial) {
    return item(status::kBackupLabel, StatusLevel::Warning, std::string(kNoBackupDiskText));
  }
  if (state && !state->ok && state->last_attempt && state->errors != 0) {
    const std::string error = state->first_error.value_or(std::string(kUnknownError));
    // A refusal says itself that the copy stopped and why; it is no failure.
    if (disk_backup::stopped_untouched(error)) {
      return item(status::kBackupLabel, StatusLevel::Error, error);
    }
    return item(status::kBackupLabel, StatusLevel::Error, text_of(kLastCopyFailedText, error));
  }
  // Files gone from the data that the copy keeps until the user says they were deleted: the
  // notice asks, and carries their number for the confirmation.
  if (state && state->held_back > 0) {
    const auto confirmed = disk_backup::read_moves_confirmed(db).value_or(std::nullopt);
    if (confirmed && confirmed->files == state->held_back) {
      return item(status::kBackupLabel, StatusLevel::Ok,
                  disk_backup::held_back_confirmed_text(state->held_back));
    }
    StatusItem held = item(status::kBackupLabel, StatusLevel::Warning,
                           disk_backup::held_back_text(state->held_back));
    held.target = std::to_string(state->held_back);
    return held;
  }
  if (!disk_backup::is_copy_overdue(state, options, now)) {
    return item(status::kBackupLabel, StatusLevel::Ok, text_of(kLastCopyText, last.value_or("")));
  }
  if (!last) return item(status::kBackupLabel, StatusLevel::Warning, std::string(kNoCopyYetText));
  return item(status::kBackupLabel, StatusLevel::Warning, text_of(kCopyOldText, *last));
}

std::optional<StatusItem> trash_item(db::Database& db) {
  auto stmt = trash::prepare_trash_entry_rows(db);
  if (!stmt) return std::nullopt;
  auto entries = trash::collect_trash_entry_rows(*stmt);
  if (!entries) return std::nullopt;
  std::int64_t bytes = 0;
  for (const trash::TrashListEntry& entry : *entries) bytes += entry.tamano;
  return item(kTrashLabel, StatusLevel::Ok,
              text_of(kTrashText, entries->size(), entries->size() == 1 ? kOneItem : kSeveralItems,
                      format_size(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)))));
}

std::optional<StatusItem> unused_programs_item(db::Database& db, Clock::time_point now) {
  if (!settings::organizer_switch(db, kUnusedProgramsSwitch)) return std::nullopt;
  auto root = settings::library_root(db, core::all_drives());
  if (!root) return std::nullopt;
  programs::ProgramRowContext rows;
  rows.library_root = *root;
  rows.system_drive = core::system_drive();
  auto entries = programs::load_programs(db, std::move(rows));
  if (!entries) return std::nullopt;
  const std::vector<programs::ProgramEntry> unused = programs::unused_programs(*entries, now);
  if (unused.empty()) return std::nullopt;
  std::uint64_t bytes = 0;
  for (const programs::ProgramEntry& program : unused) {
    bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(program.bytes, 0));
  }
  return item(kUnusedLabel, StatusLevel::Warning,
              text_of(kUnusedText, unused.size(), unused.size() == 1 ? kOneUnused : kSeveralUnused,
                      format_size(bytes)));
}

std::optional<StatusItem> space_item(db::Database& db, Clock::time_point now) {
  const std::string system = core::system_drive();
  for (const core::DriveInfo& drive : core::all_drives()) {
    if (!text::equal_ignoring_ascii_case(drive.letter, system)) continue;
    // The threshold's bytes saturate, so a huge threshold never wraps to a small limit.
    const std::uint64_t limit =
        std::min(settings::threshold_bytes(db, settings::kLowSpaceThreshold),
                 std::max(kFiveGiB, drive.total_bytes / 100 * 15));
    const std::string label = text_of(kSpaceLabel, system);
    if (drive.free_bytes < limit) {
      if (maintenance::should_notify_low_space(db, drive.free_bytes, now)) {
        return item(label, StatusLevel::Warning,
                    maintenance::low_space_notice_text(db, system, drive.free_bytes));
      }
      start_for_low_space(db, now);
      return item(label, StatusLevel::Ok, text_of(kMakingRoomText, format_size(drive.free_bytes)));
    }
    return item(label, StatusLevel::Ok, text_of(kFreeText, format_size(drive.free_bytes)));
  }
  return std::nullopt;
}

void backup_disk_items(db::Database& db, const std::vector<core::DriveInfo>& drives,
                       std::string_view root, Clock::time_point now,
                       std::vector<StatusItem>& items) {
  const disk_backup::DiskCheck check = disk_backup::check_backup_disks(db, drives, root, now);
  if (std::holds_alternative<disk_backup::CopyDue>(check)) {
    if (!core::probe_named_mutex(core::kBackupMutex)) (void)disk_backup::spawn_self_detached(disk_backup::kCopyFlag);
  } else if (const auto* offers = std::get_if<disk_backup::NewDisks>(&check)) {
    for (const core::DriveInfo& drive : offers->drives) {
      const std::string name =
          drive.label.empty() ? drive.letter : text_of(kLabelledDisk, drive.letter, drive.label);
      StatusItem offer = item(kConnectedDiskLabel, StatusLevel::Warning,
                              text_of(kConnectedDiskText, name, format_size(drive.total_bytes)));
      offer.target = drive.serial;
      items.push_back(std::move(offer));
    }
  }
  if (core::probe_named_mutex(core::kBackupMutex)) {
    const auto state = disk_backup::load_copy_state(db);
    items.push_back(item(kCopyRunningLabel, StatusLevel::Warning,
                         state && state->disk ? *state->disk : std::string()));
  }
}

}  // namespace

std::vector<StatusItem> base_status_items(db::Database& db, std::string_view db_path,
                                          const maintenance::PassReport* running_pass) {
  const Clock::time_point now = os().clock().now();
  std::vector<StatusItem> items;
  items.push_back(background_item(db));
  items.push_back(last_pass_item(db, now, running_pass));
  items.push_back(database_item(db_path));
  items.push_back(backup_item(db, now));
  if (auto trash = trash_item(db)) items.push_back(std::move(*trash));
  if (auto unused = unused_programs_item(db, now)) items.push_back(std::move(*unused));
  if (auto space = space_item(db, now)) items.push_back(std::move(*space));
  return items;
}

std::vector<StatusItem> status_overview(db::Database& db, std::string_view db_path,
                                        const maintenance::PassReport* running_pass) {
  std::vector<StatusItem> items = base_status_items(db, db_path, running_pass);
  const auto probe = health::current_disk_probe(db, health::ProbeRefresh::WhenStale);
  for (StatusItem& disk : health::disk_health_items(probe, health::read_reliability_report(db))) {
    items.push_back(std::move(disk));
  }
  const std::vector<core::DriveInfo> drives = core::all_drives();
  auto root = settings::library_root(db, drives);
  if (!root) return items;

  std::vector<health::UserFolder> folders;
  for (const auto& [value, name] : kUserFolders) {
    folders.push_back({std::string(name), programs::read_user_shell_folder(value)});
  }
  items.push_back(health::windows_folders_items(*root, core::system_drive(), folders));

  const Clock::time_point now = os().clock().now();
  std::optional<std::string> bridge;
  if (auto inputs = organizer::list_input_folders(db); inputs && !inputs->empty()) {
    bridge = inputs->front();
  }
  // The bridge's items (iCloud closed, photos that do not arrive) follow the phone the user
  // chose: with an Android phone or none, a bridge folder still set is no reason to ask for
  // iCloud. Before any choice the bridge speaks for an iPhone.
  const std::string phone = settings::phone_kind(db);
  if (phone.empty() || phone == settings::kPhoneIPhone) {
    const std::vector<std::string> processes = programs::running_process_paths();
    for (StatusItem& found : health::iphone_bridge_items(bridge, processes, now)) {
      items.push_back(std::move(found));
    }
  }
  if (bridge && health::bridge_has_pending_files(*bridge, now)) start_maintenance_task();

  backup_disk_items(db, drives, *root, now, items);
  if (auto library = health::misplaced_media_item(db, *root)) items.push_back(std::move(*library));
  return items;
}

void vigilante_check(db::Database& db, std::string_view db_path,
                     const maintenance::PassReport* running_pass) {
  const std::vector<StatusItem> items = status_overview(db, db_path, running_pass);
  const auto problems = select_watchdog_problems(items);
  if (problems.empty()) return;
  const maintenance::NoticeText notice = maintenance::watchdog_notice_text(problems.front().get());
  maintenance::send_notice(db, maintenance::kWatchdogTag, maintenance::kWatchdogHours, notice.title,
                           notice.body);
}

}  // namespace quib::status
