// The system cleanup's steps. It runs as the system account over a database the user can write,
// so what it acts on comes from the machine itself: a planted row can make it do less, never
// touch something else.
#include "core/maintenance/system_pass.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/health/disk_probes.h"
#include "core/maintenance/low_space.h"
#include "core/maintenance/space_cleaners.h"
#include "core/maintenance/steps.h"
#include "core/organizer/search_index.h"
#include "core/programs/installed_set.h"
#include "core/programs/leftover_scan.h"
#include "core/programs/move_classification.h"
#include "core/programs/program_entries.h"
#include "core/programs/program_move.h"
#include "core/programs/programs_pass.h"
#include "core/programs/quarantine.h"
#include "core/programs/store_moves.h"
#include "core/programs/uninstall_registry.h"
#include "core/settings/library_folders.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "core/trash/restore.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {


// Runs the system cleanup as a chain of steps that share one PassReport: each adds its counts and
// freed bytes, and a failure becomes a line of text while the later steps still run.
// system_cleanup_steps is the entry; it probes the disks, runs the steps on real folders if asked
// to, and empties expired trash last. Shortage of space steers much of the work: it widens the
// cleanup rules, allows big programs to be moved to another drive and lets the Windows cleanups
// run. It is read again along the way, because earlier steps can change it.
void add_failure(PassReport& report, std::string text) { report.failures.push_back(std::move(text)); }

template <class... Args>
std::string text_of(std::string_view format, Args&&... args) {
  // fmt::runtime turns off the compile-time check of the format, so a text whose placeholders
  // don't fit the arguments throws when it is used.
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

// Returns a copy, so the result outlives the list of drives; empty when the system drive isn't
// among them.
std::optional<core::DriveInfo> system_drive_info(const std::vector<core::DriveInfo>& drives) {
  const std::string system = core::system_drive();
  for (const core::DriveInfo& drive : drives) {
    if (text::equal_ignoring_ascii_case(drive.letter, system)) return drive;
  }
  return std::nullopt;
}

// The system drive is present and still short of space.
bool system_drive_low(db::Database& db) {
  // The drives are queried on each call, so the answer follows the space freed by the moves made
  // so far. A missing system drive counts as not low.
  auto system = system_drive_info(core::all_drives());
  return system && settings::is_low_on_space(db, system->free_bytes, system->total_bytes);
}

// The first drive other than the system drive whose root begins the library root.
bool root_on_another_drive(std::string_view root) {
  const std::string system = core::system_drive();
  for (const core::DriveInfo& drive : core::all_drives()) {
    if (text::equal_ignoring_ascii_case(drive.letter, system)) continue;
    // The length is checked first so that a root shorter than the drive's can't match. A drive
    // root "D:\" matches the library root "D:\Media".
    if (root.size() >= drive.root.size() &&
        text::equal_ignoring_ascii_case(root.substr(0, drive.root.size()), drive.root)) {
      return true;
    }
  }
  // Reached when the library is on the system drive or its drive isn't present; move_big_programs
  // then does nothing.
  return false;
}

// The big programs the machine's own Uninstall entries name, measured now, largest first.
std::vector<programs::ProgramEntry> machine_big_programs(db::Database& db, std::string_view root) {
  const std::string system = core::system_drive();
  const std::uint64_t big = settings::big_program_floor(db);
  std::vector<programs::ProgramEntry> out;
  for (programs::UninstallEntry& entry :
       programs::scan_uninstall_registry(programs::CurrentUserKey::Excluded)) {
    // Without a name there is nothing to classify or report, and without a location there is no
    // folder to measure or move.
    if (entry.is_store || !entry.display_name || !entry.install_location) continue;
    programs::ProgramEntry program;
    program.key = entry.key;
    program.name = *entry.display_name;
    program.publisher = entry.publisher;
    program.version = entry.display_version;
    program.location = entry.install_location;
    program.essential = programs::essential_program_reason(program.name, program.publisher);
    // Essential programs are dropped here, before their folder is measured.
    if (program.essential) continue;
    auto letter = winpath::drive_letter(*program.location);
    if (!letter) continue;
    // Only ASCII letters are raised, so "c" becomes "C:" whatever the spelling in the registry.
    const char upper = *letter >= 'a' && *letter <= 'z' ? static_cast<char>(*letter - 'a' + 'A') : *letter;
    program.drive = std::string{upper, ':'};
    program.can_uninstall = true;
    // Capped before the cast, since a larger unsigned value would turn negative and sort last.
    program.bytes = static_cast<std::int64_t>(
        std::min<std::uint64_t>(programs::measure_folder_bytes(*program.location), INT64_MAX));
    program.advice = programs::location_advice(program.bytes, program.location, program.drive,
                                               root, system, big);
    // The advice weighs size, place, library root and system drive together; entries with other
    // advice never reach the caller.
    if (program.advice != programs::LocationAdvice::MoveToApplications) continue;
    out.push_back(std::move(program));
  }
  // Largest first, so that few moves may be enough to end the shortage; equal sizes keep the
  // registry's order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  return out;
}

// Big programs off a nearly full system drive, each behind a link into <root>\Aplicaciones, for
// as long as the system drive stays short of space.
void move_big_programs(db::Database& db, trash::TrashContext& context, std::string_view root,
                       PassReport& report) {
  // Both are needed: the setting that allows automatic distribution and a system drive that is
  // short of space now.
  if (!settings::auto_distribute_enabled(db) || !system_drive_low(db)) return;
  if (!root_on_another_drive(root)) return;
  const std::string destination = winpath::join(root, settings::kApplicationsFolderName);
  for (const programs::ProgramEntry& program : machine_big_programs(db, root)) {
    // Asked before each program: once a move has brought enough space back, the rest stay where
    // they are.
    if (!system_drive_low(db)) break;
    auto method = programs::move_method_for_pass(program, {});
    if (!method || method->kind != programs::MoveKind::Link) continue;
    const programs::FolderUsers users = programs::count_folder_users(method->value);
    // A folder with running processes or services is passed over without a failure, and a later
    // pass can take it.
    if (users.processes || users.services) continue;
    if (!programs::movable_program_folder(method->value, destination)) continue;
    if (auto moved = programs::move_program_folder_linked(context, method->value, destination);
        !moved) {
      add_failure(report, text_of(kBigProgramMoveFailed, program.name, moved.error()));
      // The move journalled the refusal of the folder that receives the programs; the other
      // programs would meet it too.
      if (!programs::hold_applications_folder(destination)) break;
    } else {
      // Only the count rises; moved bytes aren't added to freed_bytes.
      ++report.cleaned;
    }
  }
}

// Both halves use the same `now`, and a failure in the leftovers doesn't stop the quarantine
// purge.
void remove_leftovers_and_quarantine(db::Database& db, trash::TrashContext& context,
                                     std::string_view root, PassReport& report) {
  const auto now = os().clock().now();
  auto leftovers = programs::remove_approved_leftovers_step(db, context, root, now);
  if (!leftovers) {
    add_failure(report, text_of(kLeftoversFailed, leftovers.error()));
  } else {
    // A negative count is raised to 0 before the cast, which would otherwise make it a huge
    // unsigned number.
    report.cleaned += static_cast<std::uint32_t>(std::max<std::int64_t>(leftovers->removed, 0));
    report.freed_bytes += leftovers->removed_bytes;
    // Removals and an error can come together: what was removed is counted and the first error is
    // reported too.
    if (leftovers->first_error) add_failure(report, *leftovers->first_error);
  }
  if (auto folder = programs::previous_system_quarantine_dir()) {
    const programs::QuarantinePurge purged =
        programs::purge_previous_system_quarantine(context, *folder, now);
    report.cleaned += static_cast<std::uint32_t>(purged.purged);
    report.freed_bytes += purged.purged_bytes;
    if (purged.first_error) add_failure(report, *purged.first_error);
  }
}

void real_folder_steps(db::Database& db, trash::TrashContext& context, trash::RunOrigin origin,
                       PassReport& report) {
  // Taken once, before the rules run. While space is low all the rules run, otherwise just those
  // that are due.
  const bool low = read_low_space_state(db).has_value();
  maintenance_rules_step(db, context, origin, RulesPass::system,
                         low ? RulesRound::all : RulesRound::due_only, report);
  auto root = settings::library_root(db, core::all_drives());
  // Without a library root the moves, the leftovers and the search index are skipped; the other
  // steps still run.
  if (root) {
    move_big_programs(db, context, *root, report);
    remove_leftovers_and_quarantine(db, context, *root, report);
  }
  if (auto drive = spread_target_drive(db)) {
    if (auto prepared = programs::prepare_store_volume(*drive); !prepared) {
      add_failure(report, prepared.error());
    }
  }
  if (root) {
    if (auto indexed = organizer::add_to_search_index(organizer::library_media_folders(*root));
        !indexed) {
      add_failure(report, indexed.error());
    }
  }
  // A returned text is the failure; an empty result means there is nothing to report.
  if (auto kept = keep_thumbnail_cache()) add_failure(report, *kept);
  // Read anew instead of reusing `low`, so the two Windows cleanups follow the state as it is
  // after the steps above.
  if (read_low_space_state(db)) {
    const auto now = os().clock().now();
    run_component_cleanup(db, now, report);
    run_windows_disk_cleanup(db, now, report);
  }
}

}  // namespace

void system_cleanup_steps(db::Database& db, trash::TrashContext& context, RealFolders real,
                          trash::RunOrigin origin, PassReport& report) {
  // No reading is not a failure: nothing is stored and the report stays as it was.
  if (auto reliability = health::probe_disk_reliability()) {
    health::store_reliability_report(db, *reliability);
  }
  // With any other value the pass consists of the disk probe and the emptying of the trash.
  if (real == RealFolders::yes) real_folder_steps(db, context, origin, report);
  if (auto emptied = trash::empty_expired_trash(context); !emptied) {
    add_failure(report, emptied.error().text());
  }
}

}  // namespace quib::maintenance
