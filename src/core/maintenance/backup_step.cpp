// The backup check of the maintenance pass. A copy never runs inside the pass: the pass only
// starts the copy or disk-connected run as a process of its own and goes on.
#include "core/maintenance/backup_step.h"

#include "base/win_path.h"
#include "core/disk_backup/backup_schedule.h"
#include "core/drives.h"
#include "core/maintenance/notify.h"
#include "core/named_locks.h"
#include "core/settings/backup_records.h"
#include "core/settings/settings_store.h"
#include "platform/platform.h"

namespace quib::maintenance {

disk_backup::RunNotices backup_run_notices() {
  return {[](std::string_view title, std::string_view body) { (void)show_toast(title, body); },
          [](db::Database& db, std::string_view tag, std::uint32_t hours, std::string_view title,
             std::string_view body) { send_notice(db, tag, hours, title, body); }};
}

void backup_maintenance_step(db::Database& db) {
  const std::vector<core::DriveInfo> drives = core::all_drives();
  auto root = settings::library_root(db, drives);
  if (!root) return;
  (void)disk_backup::import_backup_disk_reference(
      db, winpath::join(*root, disk_backup::kPreviousSystemFolder));

  const auto now = os().clock().now();
  const disk_backup::DiskCheck check = disk_backup::check_backup_disks(db, drives, *root, now);
  if (std::holds_alternative<disk_backup::NewDisks>(check)) {
    (void)disk_backup::spawn_self_detached(disk_backup::kDiskConnectedFlag);
  } else if (std::holds_alternative<disk_backup::CopyDue>(check)) {
    // Only a probe: the copy run takes the lock for itself.
    if (!core::probe_named_mutex(core::kBackupMutex)) {
      (void)disk_backup::spawn_self_detached(disk_backup::kCopyFlag);
    }
  }

  const disk_backup::DiskRecord record = disk_backup::load_backup_disk(db);
  if (!record.serial) return;
  const std::optional<disk_backup::CopyState> state = disk_backup::load_copy_state(db);
  const disk_backup::CopyOptions options = disk_backup::load_copy_options(db);
  if (!disk_backup::is_copy_overdue(state, options, now)) return;
  const disk_backup::NoticeTexts texts = disk_backup::overdue_notice_texts(
      record, disk_backup::days_without_copy(state, options, now));
  send_notice(db, disk_backup::kOverdueTag, disk_backup::kOverdueNoticeHours, texts.title,
              texts.body);
}

}  // namespace quib::maintenance
