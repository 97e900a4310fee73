// The maintenance pass: the start and end that both kinds share, and the steps of the normal
// pass. A step never stops the pass: what fails becomes one text of the report and the next step
// runs.
#include "core/maintenance/pass.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <optional>
#include <variant>

#include "base/cli_args.h"
#include "base/format.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/duplicates/removal.h"
#include "core/maintenance/backup_step.h"
#include "core/maintenance/low_space.h"
#include "core/maintenance/more_space.h"
#include "core/maintenance/notify.h"
#include "core/maintenance/program_data_moves.h"
#include "core/maintenance/space_cleaners.h"
#include "core/maintenance/status_overview.h"
#include "core/maintenance/steps.h"
#include "core/maintenance/system_disk_usage.h"
#include "core/maintenance/system_pass.h"
#include "core/named_locks.h"
#include "core/organizer/organize_apply.h"
#include "core/organizer/organize_plan.h"
#include "core/organizer/organizer_settings.h"
#include "core/organizer/test_copy.h"
#include "core/settings/library_folders.h"
#include "core/settings/settings_store.h"
#include "core/trash/act_records.h"
#include "core/trash/journal.h"
#include "core/trash/recovery.h"
#include "core/trash/restore.h"
#include "core/trash/trash_context.h"
#include "db/backup.h"
#include "db/db_path.h"
#include "db/integrity.h"
#include "db/open.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

using Clock = std::chrono::system_clock;
using PassResult = tl::expected<PassReport, std::string>;

// What keeps a second pass of the same kind from running: the normal pass's named mutex, the
// system cleanup's file held open in the machine folder.
using PassLock = std::variant<core::NamedLock, paths::MachineLock>;

std::optional<PassLock> take_lock(PassKind kind) {
  if (kind == PassKind::system_cleanup) {
    if (auto lock = try_lock_system_cleanup()) return PassLock(std::move(*lock));
    return std::nullopt;
  }
  if (auto lock = core::try_lock_named_mutex(core::kMaintenanceMutex)) return PassLock(std::move(*lock));
  return std::nullopt;
}

std::string_view report_key(PassKind kind) {
  return kind == PassKind::system_cleanup ? kLastSystemPassKey : kLastPassKey;
}

trash::RunOrigin origin_of(PassStart start) {
  return start == PassStart::manual ? trash::RunOrigin::Manual : trash::RunOrigin::Programada;
}

void add_failure(PassReport& report, std::string text) { report.failures.push_back(std::move(text)); }

// The normal pass's database: checked daily, repaired from the self-backup when damaged (and the
// user told), created with its folder when missing.
tl::expected<db::Database, std::string> open_checked(std::string_view db_path) {
  if (auto folder = winpath::parent(db_path)) {
    if (auto made = platform::create_directories(os().files(), *folder); !made) {
      return tl::make_unexpected(made.error().text());
    }
  }
  auto checked = db::check_database_daily(db_path);
  if (!checked) return tl::make_unexpected(checked.error().text());
  if (checked->repair) notify_database_repaired(checked->repair->backup_date);
  return std::move(checked->db);
}

// The system cleanup's database. It runs as the system account over a file the user can write:
// the file must be reached without a link and exist, is opened through the folder that was
// checked (held for the connection's life), without creating anything, without trusting its
// schema and only once it passes SQLite's quick check, and is not repaired (a damaged file ends
// the pass with its error, unchanged; the user's next normal pass repairs it).
tl::expected<db::Database, std::string> open_untrusted(std::string_view db_path) {
  auto db = db::open_trusted_database(db_path, db::OpenMode::ExistingUntrusted);
  if (!db) {
    // A missing file is refused like a linked one: the system account creates no database.
    const auto& error = db.error();
    const bool missing = error && error->sqlite() && error->sqlite()->primary == SQLITE_CANTOPEN;
    if (!error || missing) return tl::make_unexpected(std::string(kTaskDbInvalid));
    return tl::make_unexpected(error->text());
  }
  return std::move(*db);
}

// Organizes one target: its settings, its plan, and the plan carried out.
void organize_target(db::Database& db, trash::TrashContext& context, organizer::Target target,
                     trash::RunOrigin origin, PassReport& report) {
  auto config = organizer::load_organizer_config(db, target);
  if (!config) {
    add_failure(report, config.error().cause().value_or(config.error().text()));
    return;
  }
  const organizer::BuiltPlan plan = organizer::build_organize_plan(*config);
  auto done = organizer::apply_organize_plan(context, *config, plan.items, origin);
  if (!done) {
    add_failure(report, done.error().text());
    return;
  }
  report.organized += static_cast<std::uint32_t>(done->to_year + done->screenshots + done->duplicates);
  if (done->first_error) add_failure(report, *done->first_error);
}

// Removing the test copy when the system drive is low; its freed bytes are recorded as a run of
// their own, with no actions, so that the history says where the space came from.
void remove_test_copy_for_space(trash::TrashContext& context, PassReport& report) {
  if (!organizer::is_existing_folder(organizer::test_copy_dir())) return;
  organizer::RemovedTestCopy removed = organizer::remove_test_copy();
  if (removed.message) add_failure(report, *removed.message);
  if (removed.bytes_freed == 0) return;
  report.freed_bytes += removed.bytes_freed;
  auto run = trash::start_run(context, trash::RunOrigin::Mantenimiento, std::nullopt,
                              fmt::format(fmt::runtime(kTestCopyRemovedRun),
                                          format_size(removed.bytes_freed)));
  if (run) (void)trash::finish_run(context, *run);
}

// The steps of the normal pass after the start.
void normal_pass_steps(db::Database& db, trash::TrashContext& context, bool real,
                       PassStart start, PassReport& report) {
  const trash::RunOrigin origin = origin_of(start);
  const std::optional<std::string> profile = os().env().variable("USERPROFILE");
  const std::string system_root = core::system_drive() + "\\";

  // 1. Recovery of interrupted actions, then the expired trash.
  if (auto recovered = trash::recover_interrupted_actions(context); !recovered) {
    add_failure(report, recovered.error().text());
  } else if (auto emptied = trash::empty_expired_trash(context); !emptied) {
    add_failure(report, emptied.error().text());
  }

  // 2-3. Low space, and the six-hourly gate of the heavier space work (real folders only).
  const bool low = low_space_pass(db, context, report);
  const bool due = real && low && low_space_round_due(db, os().clock().now());

  // 4. Organizing: the test copy when it is set up, the real folders in real mode.
  if (organizer::is_existing_folder(organizer::test_copy_bridge_dir())) {
    organize_target(db, context, organizer::Target::test, origin, report);
  }
  if (real) organize_target(db, context, organizer::Target::real, origin, report);

  if (!real) {
    // 5. Test mode: only the programs review, which acts on nothing.
    maintenance_programs_step(db, context, Acting::no, report);
    return;
  }
  // 5.1. The program-data moves that were cut short.
  if (profile) repair_half_finished_moves(context, *profile, report);
  // 5.2. Loose documents and album upkeep.
  maintenance_documents_step(db, context, origin, report);
  maintenance_albums_step(db, context, origin, report);
  // 5.3. The cleanup rules: those that are due, or every one in the low-space round.
  maintenance_rules_step(db, context, origin, RulesPass::normal,
                         due ? RulesRound::all : RulesRound::due_only, report);
  // 5.4. Caches that programs make again by themselves.
  if (due && profile) clean_recreating_caches(context, *profile, report);
  // 5.5. Old program versions and driver copies, whenever the system drive is low.
  if (low) {
    if (profile) clean_old_program_versions(context, *profile, report);
    remove_driver_store_copies(context, system_root, report);
  }
  // 5.6. Program data to the library's drive.
  if (profile && spread_target_drive(db)) {
    auto root = settings::library_root(db, core::all_drives());
    if (root) {
      const std::string destination =
          winpath::join(winpath::join(*root, settings::kApplicationsFolderName),
                        settings::kProgramDataFolderName);
      move_program_data_to_other_disk(context, db, *profile, destination, report);
    }
  }
  // 5.7. The test copy, when the system drive is low.
  if (low) remove_test_copy_for_space(context, report);
  // 5.8. The programs review, then the Store apps.
  maintenance_programs_step(db, context, Acting::yes, report);
  maintenance_store_apps_step(db, context, origin, report);
  // 5.9. The backup check.
  backup_maintenance_step(db);
  // 5.10. The weekly duplicate and same-photo searches.
  if (duplicates::weekly_duplicates_enabled(db)) {
    maintenance_duplicates_step(db, context, report);
    maintenance_same_photo_step(db, context, report);
  }
  // 5.11. The photo dates, then what fills the system disk.
  maintenance_photo_dates_step(db, context, report);
  measure_system_disk_usage(db);
}

// The low-space notice, in both modes, when the system drive stays low and the notice is due.
void low_space_notice(db::Database& db) {
  auto state = read_low_space_state(db);
  if (!state || !should_notify_low_space(db, state->free_bytes, os().clock().now())) return;
  // The list of what fills the system disk is measured again for the notice's text.
  if (auto profile = os().env().variable("USERPROFILE")) {
    (void)system_disk_occupants(db, *profile, state->root);
  }
  send_notice(db, kLowSpaceTag, kLowSpaceHours,
              fmt::format(fmt::runtime(kLowSpaceTitle), state->letter),
              low_space_notice_text(db, state->letter, state->free_bytes));
}

void store_report(db::Database& db, PassKind kind, const PassReport& report) {
  (void)settings::set_setting(db, report_key(kind), serialize_pass_report(report));
}

}  // namespace

std::optional<paths::MachineLock> try_lock_system_cleanup() {
  // The system task runs in session 0 and an elevated run of the user in the user's session: a
  // file only administrators can open meets both, and no user can make it first or hold it.
  return paths::try_lock_machine_file(kSystemCleanLockName);
}

PassResult run_maintenance_pass(std::string_view db_path, PassKind kind, PassStart start) {
  PassReport report;
  report.at = format_rfc3339_utc(os().clock().now());
  auto lock = take_lock(kind);
  if (!lock) return report;
  report.ran = true;

  const bool system = kind == PassKind::system_cleanup;
  auto db = system ? open_untrusted(db_path) : open_checked(db_path);
  if (!db) return tl::make_unexpected(std::move(db).error());
  // The system account's context reads no allow list or managed folder from the tables the
  // user can write.
  auto context = system ? trash::open_system_trash(*db) : trash::open_trash(*db);
  if (!context) return tl::make_unexpected(context.error().text());
  const bool real = organizer::is_acting_on_real_folders(*db).value_or(false);

  if (system) {
    // The system account settles its own interrupted actions, those the user's runs leave to it,
    // while its lock keeps any other system pass from having one in flight.
    if (auto recovered = trash::recover_interrupted_actions(*context); !recovered) {
      add_failure(report, recovered.error().text());
    }
    {
      // Each act of the pass has its record, so that the next one may settle it if cut off.
      trash::RecordedActs recorded(*context);
      system_cleanup_steps(*db, *context, real ? RealFolders::yes : RealFolders::no,
                           origin_of(start), report);
    }
  } else {
    normal_pass_steps(*db, *context, real, start, report);
    low_space_notice(*db);
    // The watchdog judges this pass, not the stored report of the one before, which may be old
    // enough to start the maintenance task again.
    status::vigilante_check(*db, db_path, &report);
    db::checkpoint_wal(*db);
    if (auto saved = db::write_self_backup(*db, db_path); !saved) {
      add_failure(report, fmt::format(fmt::runtime(kSelfBackupFailed), saved.error().text()));
    }
  }
  store_report(*db, kind, report);
  return report;
}

}  // namespace quib::maintenance
