// Restore, final deletion and automatic emptying of the trash. Every refusal that needs no disk
// work comes before the action row, so that it leaves no trace in the history; the row is marked
// together with the action's final state in one transaction.
#include "core/trash/restore.h"

#include <fmt/format.h>

#include <chrono>
#include <vector>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/paths/guard.h"
#include "core/trash/file_ops.h"
#include "core/trash/file_primitives.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

platform::FileSystem& fs() { return os().files(); }

bool is_not_found(const OsError& error) {
  return error.code == win::kFileNotFound || error.code == win::kPathNotFound;
}

// Counts one item's outcome into the reply, keeping the first failure's display text.
void count(BulkResult& result, const Result<void>& outcome) {
  if (outcome) {
    result.done += 1;
    return;
  }
  result.failed += 1;
  if (!result.first_error) result.first_error = outcome.error().text();
}

bool needs_admin(const TrashContext& context, std::string_view path) {
  return paths::needs_admin_rights(context.guard.system_root_components, path);
}

Result<void> mark_row(const TrashContext& context, std::int64_t entry_id, bool restored) {
  auto prepared = restored
                      ? context.db().prepare("UPDATE papelera SET restaurado_en = ?1 WHERE id = ?2")
                      : context.db().prepare("UPDATE papelera SET eliminado_en = ?1 WHERE id = ?2");
  auto stmt = TRY(std::move(prepared));
  TRY(stmt.bind(1, journal_now_text(context)));
  TRY(stmt.bind(2, entry_id));
  TRY(stmt.run());
  return {};
}

// Deletes one entry's trash item for good as an 'eliminar_definitivo' action of the run.
Result<void> delete_trash_entry(const TrashContext& context, std::int64_t run_id,
                                const TrashEntry& entry, std::string_view motive) {
  TRY(is_inside_trash(context, entry.ruta_en_papelera));
  std::int64_t action_id = TRY(
      insert_pending_action(context, run_id, ActionKind::EliminarDefinitivo, entry.ruta_en_papelera,
                            std::nullopt, entry.es_carpeta, entry.tamano, motive, entry.accion_id));

  // An item already gone (removed by hand, or by another process) counts as deleted.
  auto stat = fs().stat(entry.ruta_en_papelera, platform::Follow::NoLinks);
  if (!stat && !is_not_found(stat.error())) {
    return fail(fail_action(context, action_id, CoreError(stat.error())));
  }
  if (stat) {
    // An elevated run acts without following any link on the way to the item, so that a link
    // swapped in above it after the checks cannot turn the deletion elsewhere.
    auto removed = context.elevated ? fs().remove_tree_no_follow(entry.ruta_en_papelera)
                                    : remove_path(entry.ruta_en_papelera);
    if (!removed && !is_not_found(removed.error())) {
      return fail(fail_action(context, action_id, CoreError(removed.error())));
    }
  }
  if (auto folder = winpath::parent(entry.ruta_en_papelera)) try_remove_empty_folder(*folder);

  auto tx = TRY(db::Transaction::begin(context.db()));
  TRY(mark_row(context, entry.id, false));
  TRY(set_action_state(context.db(), action_id, ActionState::Hecha));
  TRY(tx.commit());
  return {};
}

}  // namespace

Result<void> restore_trash_entry(const TrashContext& context, std::int64_t run_id,
                                 const TrashEntry& entry) {
  TRY(is_inside_trash(context, entry.ruta_en_papelera));
  const std::string& original = entry.ruta_original;
  if (needs_admin(context, original)) {
    if (!context.elevated) {
      return fail(CoreError::invalid(fmt::format(kErrorRestoreNeedsAdmin, original)));
    }
    // What an elevated run moved into the trash belongs to a system account; anything else in
    // an administrator place is not ours to put there with administrator rights.
    if (!owned_by_system_accounts(entry.ruta_en_papelera)) {
      return fail(CoreError::invalid(fmt::format(kErrorRestoreNotOurs, original)));
    }
  }
  auto folder = winpath::parent(original);
  auto name = winpath::file_name(original);
  if (!folder || folder->empty() || !name) {
    return fail(CoreError::invalid(fmt::format(kErrorInvalidPath, original)));
  }
  TRY(guard_path(context, original, paths::GuardMode::Act));
  if (!fs().stat(entry.ruta_en_papelera, platform::Follow::NoLinks)) {
    return fail(CoreError::not_found(entry.ruta_en_papelera));
  }
  if (auto created = create_folder_with_parents(*folder); !created) {
    return fail(CoreError(created.error()));
  }
  std::string target = unique_target_path(*folder, *name);
  std::int64_t action_id = TRY(insert_pending_action(
      context, run_id, ActionKind::Restaurar, entry.ruta_en_papelera, std::string_view(target),
      entry.es_carpeta, entry.tamano, kMotiveRestore, entry.accion_id));
  // An elevated run renames without following any link on the way to either path, so that a
  // link swapped in after the checks cannot turn the move elsewhere. (Across drives, which only
  // the local trash gives, the verified copy of move_path is the only way.)
  if (context.elevated &&
      winpath::drive_letter(entry.ruta_en_papelera) == winpath::drive_letter(target)) {
    if (auto renamed = fs().rename_no_follow(entry.ruta_en_papelera, target); !renamed) {
      return fail(fail_action(context, action_id, CoreError(renamed.error())));
    }
  } else if (auto moved = move_path(entry.ruta_en_papelera, target); !moved) {
    if (!moved.error().source_left_after_copy) {
      return fail(fail_action(context, action_id, CoreError(moved.error().error)));
    }
    // The verified copy at the target holds everything: the restore is done. What the trash
    // could not give up (a file still held open) goes as far as it can now, and again whenever
    // the trash is emptied; it is no entry of its own.
    remove_best_effort(entry.ruta_en_papelera);
  }
  if (auto action_folder = winpath::parent(entry.ruta_en_papelera)) {
    try_remove_empty_folder(*action_folder);
  }

  // Not retried on failure: the item is back, and recovery closes the pending action and marks
  // the row at the next start.
  auto tx = TRY(db::Transaction::begin(context.db()));
  TRY(mark_row(context, entry.id, true));
  TRY(mark_action_undone(context, action_id, entry.accion_id));
  TRY(tx.commit());
  return {};
}

Result<BulkResult> restore_trash_entries(const TrashContext& context,
                                         std::span<const std::int64_t> ids) {
  BulkResult result;
  result.run_id = TRY(start_run(context, RunOrigin::Manual, std::nullopt, kRunRestore));
  for (std::int64_t id : ids) {
    auto entries = TRY(list_trash_entries(context, TrashQuery::by_id(id)));
    if (entries.empty()) {
      count(result, fail(CoreError::invalid(std::string(kErrorNoLongerInTrash))));
      continue;
    }
    count(result, restore_trash_entry(context, result.run_id, entries.front()));
  }
  TRY(finish_run(context, result.run_id));
  return result;
}

Result<BulkResult> delete_trash_entries(const TrashContext& context,
                                        std::span<const TrashEntry> entries, RunOrigin origin,
                                        std::string_view description, std::string_view motive) {
  BulkResult result;
  result.run_id = TRY(start_run(context, origin, std::nullopt, description));
  for (const auto& entry : entries) {
    count(result, delete_trash_entry(context, result.run_id, entry, motive));
  }
  TRY(finish_run(context, result.run_id));
  return result;
}

Result<void> remove_restore_leftovers(const TrashContext& context) {
  if (context.elevated) return {};
  auto since = journal_now(context) - std::chrono::seconds(kTrashKeepSeconds);
  std::vector<std::string> places;
  {
    auto stmt = TRY(context.db().prepare(
        "SELECT ruta_en_papelera FROM papelera WHERE restaurado_en IS NOT NULL AND "
        "restaurado_en >= ?1 ORDER BY id"));
    TRY(stmt.bind(1, format_rfc3339_utc(since)));
    while (TRY(stmt.step())) places.push_back(TRY(stmt.column_text(0)));
  }
  for (const std::string& place : places) {
    if (!is_inside_trash(context, place)) continue;
    if (!fs().stat(place, platform::Follow::NoLinks)) continue;
    remove_best_effort(place);
    if (auto action_folder = winpath::parent(place)) try_remove_empty_folder(*action_folder);
  }
  return {};
}

Result<std::optional<BulkResult>> empty_expired_trash(const TrashContext& context) {
  TRY(remove_restore_leftovers(context));
  auto due = TRY(list_trash_entries(context, TrashQuery::due_by(journal_now_text(context))));
  std::vector<TrashEntry> entries;
  for (auto& entry : due) {
    // Entries in administrator places wait for the user's elevated deletion.
    if (!context.elevated && needs_admin(context, entry.ruta_original)) continue;
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return std::optional<BulkResult>();
  auto result = TRY(delete_trash_entries(context, entries, RunOrigin::Mantenimiento, kRunAutoEmpty,
                                         fmt::format(kMotiveAutoEmpty, kTrashKeepDays)));
  return std::optional<BulkResult>(std::move(result));
}

}  // namespace quib::trash
