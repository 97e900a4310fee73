// The automatic moves themselves: which queued program may move, and moving it.
#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/programs/automatic_moves.h"
#include "core/programs/move_classification.h"
#include "core/programs/program_move.h"
#include "core/programs/program_records.h"
#include "core/programs/program_sizes.h"
#include "core/programs/store_apps.h"
#include "core/settings/typed_settings.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

// Whole seconds, the unit in which an item's queued time and kMoveSettleTime are compared below.
std::int64_t unix_seconds(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// The fixed drive, other than the system drive, that holds the library root.
std::optional<core::DriveInfo> target_drive(std::string_view library_root,
                                            std::string_view system_drive) {
  // The first component of a root such as D:\Biblioteca is "d:", which is matched with the drive
  // letters ignoring case. A root without components has no target.
  const auto parts = winpath::lowercase_components(library_root);
  if (parts.empty()) return std::nullopt;
  for (const auto& drive : core::collect_drives(os().volumes().logical_drives(),
                                                std::string(system_drive))) {
    if (!text::equal_ignoring_ascii_case(drive.letter, parts.front())) continue;
    // The first drive with the root's letter settles the answer: when it is the system drive or
    // not a fixed one, the search ends with nothing instead of trying another.
    if (text::equal_ignoring_ascii_case(drive.letter, system_drive) ||
        drive.kind != core::DriveKind::Fixed) {
      return std::nullopt;
    }
    return drive;
  }
  return std::nullopt;
}

enum class Keep { No, Yes };

// The moved program's row says at once where it is now: its drive is the target's, as the next
// refresh would find through the junction or the package's new path.
db::SqlResult<void> record_moved_drive(db::Database& db, std::string_view key,
                                       std::string_view drive) {
  auto stmt = TRY(db.prepare("UPDATE programas SET unidad = ?2 WHERE clave = ?1"));
  TRY(stmt.bind(1, key));
  TRY(stmt.bind(2, drive));
  return stmt.run();
}

}  // namespace

// Gives the program's folder only when it lies directly inside %LOCALAPPDATA%\Programs, is a real
// folder, has no refusal reason and is not shared with another program. The tests on the path's
// text come first, so a location elsewhere is turned down before the disk is asked.
std::optional<std::string> automatic_move_folder(const ProgramEntry& program,
                                                 const std::vector<UninstallEntry>& entries) {
  auto local = os().env().variable("LOCALAPPDATA");
  if (!local) return std::nullopt;
  if (!program.location || !winpath::is_absolute(*program.location)) return std::nullopt;
  const auto programs_parts = winpath::lowercase_components(winpath::join(*local, "Programs"));
  const auto parts = winpath::lowercase_components(*program.location);
  // Exactly one name below Programs: C:\Users\x\AppData\Local\Programs has 6 components, so
  // ...\Programs\Foo with 7 passes, while Programs itself (6) and ...\Programs\Foo\bin (8) do not.
  if (parts.size() != programs_parts.size() + 1 ||
      !winpath::components_start_with(parts, programs_parts)) {
    return std::nullopt;
  }
  // Looked at without following links, so that a junction standing in the folder's place is seen
  // as one and refused, not taken for the folder it leads to.
  auto st = os().files().stat(*program.location, platform::Follow::NoLinks);
  if (!st || !st->is_directory() || st->is_name_surrogate()) return std::nullopt;
  if (move_refusal_reason(program)) return std::nullopt;
  if (folder_shared_with_other_program(entries, program, parts)) return std::nullopt;
  return *program.location;
}

// Goes once through the queue and either moves an item, keeps it for a later run or drops it. A
// move that fails is recorded as an event and does not stop the others; a database error ends the
// run with its text.
Result<void, std::string> move_big_programs_automatically(
    db::Database& db, trash::TrashContext& context, std::string_view library_root,
    std::string_view system_drive, const std::vector<UninstallEntry>& entries,
    std::chrono::system_clock::time_point now) {
  auto sql = [](const SqliteError& error) { return tl::make_unexpected(error.text()); };
  std::vector<PendingMove> pending = load_pending_moves(db);
  if (pending.empty()) return {};
  keep_recent_pending_moves(pending, now);
  auto target = pending.empty() ? std::nullopt : target_drive(library_root, system_drive);
  // The trimming above can empty the queue, and the target drive may be absent; either way the
  // trimmed queue is saved, so its remaining items wait for a later run.
  if (!target) {
    if (auto saved = save_pending_moves(db, pending); !saved) return sql(saved.error());
    return {};
  }
  auto programs = load_programs(db, ProgramRowContext{std::string(library_root),
                                                      std::string(system_drive)});
  if (!programs) return sql(programs.error());
  const std::uint64_t big = settings::read_size_setting(db, settings::kBigProgramThreshold) *
                            settings::kBigProgramThreshold.unit;
  // Free space is read once and then counted down: with 50 GB free, a 30 GB move leaves 20 GB, and
  // a 25 GB program later in the queue no longer fits.
  std::uint64_t budget = target->free_bytes;
  const std::string destination = winpath::join(library_root, "Aplicaciones");
  const std::string moved_text = fmt::format(fmt::runtime(kMovedAutomatically), target->letter);
  const std::int64_t at = unix_seconds(now);

  auto event = [&](std::string_view kind, const ProgramEntry& program,
                   std::string_view detail) -> Result<void, std::string> {
    if (auto added = add_program_event(db, now, kind, program.name, detail); !added) {
      return sql(added.error());
    }
    return {};
  };
  auto spend = [&budget](const ProgramEntry& program) {
    // A negative size counts as 0, and the subtraction stops at 0 because an unsigned budget would
    // otherwise wrap round to a huge one.
    const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(program.bytes, 0));
    budget = bytes > budget ? 0 : budget - bytes;
  };

  // Only what is pushed here stays queued; each plain `continue` below drops its item for good.
  std::vector<PendingMove> kept;
  for (const auto& item : pending) {
    // A queued time later than `now` gives a negative difference, so that item waits too.
    if (at - item.queued < kMoveSettleTime.count()) {
      kept.push_back(item);
      continue;
    }
    auto found = std::find_if(programs->begin(), programs->end(),
                              [&item](const ProgramEntry& p) { return p.key == item.key; });
    if (found == programs->end()) continue;
    const ProgramEntry& program = *found;
    const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(program.bytes, 0));
    // A size of 0 means unknown here and passes the threshold test: a Store package may still
    // move, while a program moved by folder is stopped further down.
    if (program.essential || !program.drive ||
        !text::equal_ignoring_ascii_case(*program.drive, system_drive) ||
        (bytes != 0 && bytes < big) || bytes > budget) {
      continue;
    }
    if (program.origin == ProgramOrigin::Store) {
      auto moved = move_store_package_to_volume(program.key, target->letter);
      if (!moved) {
        // A package in use may be free on a later run, so it stays queued without an event; any
        // other error is recorded and the item dropped.
        if (moved.error().code == kPackageInUse) {
          kept.push_back(item);
          continue;
        }
        TRY(event("traslado_omitido", program, windows_error_text(moved.error())));
        continue;
      }
      if (*moved == StoreMove::Moved) {
        TRY(event("movido", program, moved_text));
        if (auto updated = record_moved_drive(db, program.key, target->letter); !updated) {
          return sql(updated.error());
        }
        spend(program);
      }
      continue;
    }
    auto folder = automatic_move_folder(program, entries);
    if (!folder) continue;
    const FolderUsers users = count_folder_users(*folder);
    // Without a size the budget cannot be checked, so nothing is moved. Services are tested before
    // processes: a folder used by both is dropped, one used only by running processes is tried
    // again later.
    if (bytes == 0 || users.services) continue;
    if (users.processes) {
      kept.push_back(item);
      continue;
    }
    // The copies of a move are read, so their access times would date the program's last use
    // to the move: the originals' are set on them again.
    const auto access_times = exe_access_times(*folder);
    if (auto moved = move_program_folder_linked(context, *folder, destination); moved) {
      restore_exe_access_times(*folder, access_times);
      TRY(event("movido", program, moved_text));
      if (auto updated = record_moved_drive(db, program.key, target->letter); !updated) {
        return sql(updated.error());
      }
      spend(program);
    } else {
      TRY(event("traslado_omitido", program, moved.error()));
    }
  }
  // Written once, after the loop: an error return before this point leaves the stored queue as it
  // was when the run began.
  if (auto saved = save_pending_moves(db, kept); !saved) return sql(saved.error());
  return {};
}

}  // namespace quib::programs
