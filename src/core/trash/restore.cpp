// Restore, final deletion and automatic emptying of the trash. Every refusal that needs no disk
// work comes before the action row, so that it leaves no trace in the history; the row is marked
// together with the action's final state in one transaction.
#include "core/trash/restore.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/paths/guard.h"
#include "core/trash/elevated_acts.h"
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

// A refusal that came before the action row, written as a failed action of the run: the
// elevated copy answers its caller only "not everything was done", so its run in the history
// must say why.
void journal_refusal(const TrashContext& context, std::int64_t run_id, ActionKind kind,
                     const TrashEntry& entry, std::optional<std::string_view> target,
                     std::string_view motive, const CoreError& refusal) {
  auto action_id = insert_pending_action(context, run_id, kind, entry.ruta_en_papelera, target,
                                         entry.es_carpeta, entry.tamano, motive, entry.accion_id);
  if (action_id) (void)fail_action(context, *action_id, refusal);
}

// Whether the pinned item's action folder holds an origin record of a system account that names
// this item and `original`.
bool recorded_as(PinnedItem& item, std::string_view original) {
  auto recorded = read_origin_record(item);
  if (!recorded) return false;
  auto recorded_name = winpath::file_name(*recorded);
  return recorded_name &&
         winpath::component_to_lowercase(*recorded_name) ==
             winpath::component_to_lowercase(item.name) &&
         winpath::same_path(*recorded, original);
}

// The check of an elevated deletion, on the trash item's folder held open without following
// links: the item is what an elevated run put there (its origin record names it), or it is the
// current user's own. Nothing when the item is already gone.
Result<std::optional<PinnedItem>> check_elevated_deletion(const TrashEntry& entry) {
  auto item = pin_item(entry.ruta_en_papelera);
  if (!item) {
    if (is_not_found(item.error())) return std::optional<PinnedItem>();
    return fail(CoreError(item.error()));
  }
  if (!recorded_as(*item, entry.ruta_original) &&
      !owned_by_sid(*item->folder, item->name, os().processes().current_user_sid())) {
    return fail(
        CoreError::invalid(fmt::format(kErrorDeleteNotOurs, entry.ruta_original)));
  }
  return std::optional<PinnedItem>(std::move(*item));
}

// Deletes one entry's trash item for good as an 'eliminar_definitivo' action of the run.
Result<void> delete_trash_entry(const TrashContext& context, std::int64_t run_id,
                                const TrashEntry& entry, std::string_view motive,
                                CheckedTrashLevels& levels) {
  if (auto inside = is_inside_trash(context, entry.ruta_en_papelera, levels); !inside) {
    if (context.elevated) {
      journal_refusal(context, run_id, ActionKind::EliminarDefinitivo, entry, std::nullopt, motive,
                      inside.error());
    }
    return inside;
  }
  // An elevated run holds the item's folder from its check to its removal.
  std::optional<PinnedItem> pinned;
  if (context.elevated) {
    auto checked = check_elevated_deletion(entry);
    if (!checked) {
      journal_refusal(context, run_id, ActionKind::EliminarDefinitivo, entry, std::nullopt, motive,
                      checked.error());
      return fail(checked.error());
    }
    pinned = std::move(*checked);
  }
  std::int64_t action_id = TRY(
      insert_pending_action(context, run_id, ActionKind::EliminarDefinitivo, entry.ruta_en_papelera,
                            std::nullopt, entry.es_carpeta, entry.tamano, motive, entry.accion_id));

  // An item already gone (removed by hand, or by another process) counts as deleted.
  auto stat = fs().stat(entry.ruta_en_papelera, platform::Follow::NoLinks);
  if (!stat && !is_not_found(stat.error())) {
    return fail(fail_action(context, action_id, CoreError(stat.error())));
  }
  if (stat && (!context.elevated || pinned)) {
    // An elevated run acts through the folder it checked, held without following any link, so
    // that a link or folder swapped in above the item after the check cannot turn the deletion
    // elsewhere.
    auto removed = pinned ? pinned->folder->remove(pinned->name)
                          : remove_path(entry.ruta_en_papelera);
    if (!removed && !is_not_found(removed.error())) {
      return fail(fail_action(context, action_id, CoreError(removed.error())));
    }
  }
  if (auto folder = winpath::parent(entry.ruta_en_papelera)) remove_emptied_action_folder(*folder);

  auto tx = TRY(db::Transaction::begin(context.db()));
  TRY(mark_row(context, entry.id, false));
  TRY(set_action_state(context.db(), action_id, ActionState::Hecha));
  TRY(tx.commit());
  return {};
}

// The checks of an elevated restore, made on the trash item's folder held open without
// following links: the origin record, when its action folder carries one that belongs to a system
// account, must name this entry's place and item, and then that place is admitted by the guard
// below; an item without a record may not go back to a place that needs administrator rights;
// one going to such a place must belong to system accounts.
Result<PinnedItem> check_elevated_source(const TrashEntry& entry, paths::GuardData& guard) {
  const std::string& original = entry.ruta_original;
  auto not_ours = [&] {
    return fail(CoreError::invalid(fmt::format(kErrorRestoreNotOurs, original)));
  };
  auto item = pin_item(entry.ruta_en_papelera);
  if (!item) {
    if (is_not_found(item.error())) return fail(CoreError::not_found(entry.ruta_en_papelera));
    return fail(CoreError(item.error()));
  }
  bool admin_place = paths::needs_admin_rights(guard.system_root_components, original);
  if (auto recorded = read_origin_record(*item)) {
    if (!recorded_as(*item, original)) return not_ours();
    // The record, not a row of the database, is what admits the place.
    guard.allowed_items.push_back(*recorded);
  } else if (admin_place) {
    return not_ours();
  } else if (!owned_by_sid(*item->folder, item->name, os().processes().current_user_sid())) {
    // Without a record the rows are all there is, and the user writes them: only the user's own
    // items go back, so that no other user's item is copied to where the user can read it.
    return not_ours();
  }
  if (admin_place && !owned_by_system_accounts(*item->folder, item->name)) return not_ours();
  return item;
}

// The checks of a restore that come before its action row, each refusal returned: the trash
// path lies in a trash, the administrator rights of the place (elevated: on the item's folder,
// held in `pinned` from here to the act), the place's folder and name, the guard and that the
// trash item exists. `guard` takes what an origin record admits; `place` (the facts of the
// entry's ruta_original) keeps the guard's look at the place for the steps that follow; `levels`
// holds the trash folders already read in this operation.
Result<std::pair<std::string, std::string>> check_restore(const TrashContext& context,
                                                          const TrashEntry& entry,
                                                          paths::GuardData& guard,
                                                          std::optional<PinnedItem>& pinned,
                                                          paths::PathFacts& place,
                                                          CheckedTrashLevels& levels) {
  TRY(is_inside_trash(context, entry.ruta_en_papelera, levels));
  const std::string& original = entry.ruta_original;
  if (context.elevated) {
    pinned = TRY(check_elevated_source(entry, guard));
  } else if (needs_admin(context, original)) {
    return fail(CoreError::invalid(fmt::format(kErrorRestoreNeedsAdmin, original)));
  }
  auto folder = winpath::parent(original);
  auto name = winpath::file_name(original);
  if (!folder || folder->empty() || !name) {
    return fail(CoreError::invalid(fmt::format(kErrorInvalidPath, original)));
  }
  if (auto reason = paths::check_path_safe(guard, place, paths::GuardMode::Act)) {
    return fail(CoreError::forbidden(path_text(original), std::move(*reason)));
  }
  if (!pinned && !fs().stat(entry.ruta_en_papelera, platform::Follow::NoLinks)) {
    return fail(CoreError::not_found(entry.ruta_en_papelera));
  }
  return std::pair{std::move(*folder), std::string(*name)};
}

// After a move whose verified copy is in place but whose trash item could not be removed whole:
// the copy at the target holds everything, so the restore is done. What the trash could not give
// up (a file still held open) goes as far as it can now, and again whenever the trash is emptied;
// it is no entry of its own.
void remove_left_in_trash(const TrashEntry& entry, std::optional<PinnedItem>& pinned) {
  if (pinned) {
    (void)pinned->folder->remove(pinned->name);
  } else {
    remove_best_effort(entry.ruta_en_papelera);
  }
}

// Removes the entry's emptied action folder and the origin record in it.
void remove_action_folder(const TrashEntry& entry) {
  if (auto action_folder = winpath::parent(entry.ruta_en_papelera)) {
    remove_emptied_action_folder(*action_folder);
  }
}

bool is_missing(const OsResult<platform::FileStat>& stat) {
  return !stat && is_not_found(stat.error());
}

// Makes the place's folder unless the look at the place showed it: an item there, or a missing
// item in an existing folder (2, where a missing folder is 3), needs nothing made.
OsResult<void> make_place_folder(paths::PathFacts& place, std::string_view folder) {
  if (place.looked()) {
    const auto& stat = place.look().stat;
    if (stat || stat.error().code == win::kFileNotFound) return {};
  }
  return create_folder_with_parents(folder);
}

// unique_target_path of the place's folder and name; the place itself when the look at it found
// nothing there.
std::string free_place(paths::PathFacts& place, std::string_view folder, std::string_view name) {
  if (place.looked() && is_missing(place.look().stat)) {
    std::string joined = winpath::join(folder, name);
    if (joined == place.path()) return joined;
  }
  return unique_target_path(folder, name);
}

// The restore's outcome: the row restored, the restore 'hecha' and the 'papelera' action
// 'deshecha'. Written inside the caller's transaction.
Result<void> write_restored(const TrashContext& context, const TrashEntry& entry,
                            std::int64_t action_id) {
  TRY(mark_row(context, entry.id, true));
  TRY(mark_action_undone(context, action_id, entry.accion_id));
  return {};
}

// One entry's restore. `journalled` tells whether the action row was written before it ended.
Result<void> restore_entry(const TrashContext& context, std::int64_t run_id,
                           const TrashEntry& entry, bool& journalled) {
  journalled = false;
  paths::GuardData guard = context.guard;
  // An elevated run holds the trash item's folder from its checks to its act.
  std::optional<PinnedItem> pinned;
  paths::PathFacts place(entry.ruta_original);
  CheckedTrashLevels levels;
  auto [folder, name] = TRY(check_restore(context, entry, guard, pinned, place, levels));
  // An elevated run makes the folders on the way without following a link, and keeps the last.
  std::unique_ptr<platform::FolderHandle> target_folder;
  if (pinned) {
    auto made = pin_folder_creating(folder);
    if (!made) return fail(CoreError(made.error()));
    target_folder = std::move(*made);
  } else if (auto created = make_place_folder(place, folder); !created) {
    return fail(CoreError(created.error()));
  }
  std::string target = pinned ? unique_target_path(folder, name) : free_place(place, folder, name);
  std::int64_t action_id = TRY(insert_pending_action(
      context, run_id, ActionKind::Restaurar, entry.ruta_en_papelera, std::string_view(target),
      entry.es_carpeta, entry.tamano, kMotiveRestore, entry.accion_id));
  journalled = true;
  auto moved = pinned
                   ? move_pinned(*pinned, *target_folder, winpath::file_name(target).value_or(""))
                   : move_path(entry.ruta_en_papelera, target);
  if (!moved) {
    if (!moved.error().source_left_after_copy) {
      return fail(fail_action(context, action_id, CoreError(moved.error().error)));
    }
    remove_left_in_trash(entry, pinned);
  }
  pinned.reset();
  remove_action_folder(entry);

  // Not retried on failure: the item is back, and recovery closes the pending action and marks
  // the row at the next start.
  auto tx = TRY(db::Transaction::begin(context.db()));
  TRY(write_restored(context, entry, action_id));
  TRY(tx.commit());
  return {};
}

// One entry of a batch of restores (not elevated), from its checks to its outcome.
struct Restoring {
  std::size_t index = 0;  // its place in the caller's list
  TrashEntry entry;
  std::string target;
  std::vector<std::string> original_components;  // lower-cased, to keep nested places apart
  std::vector<std::string> target_components;
  std::int64_t action_id = 0;
  std::optional<CoreError> failure;  // the move's failure, to record
};

bool nested(std::span<const std::string> a, std::span<const std::string> b) {
  return winpath::components_start_with(a, b) || winpath::components_start_with(b, a);
}

// Whether one of the batch's places is, holds or lies in `components`.
bool touches_batch(const std::vector<Restoring>& batch,
                   std::span<const std::string> components) {
  for (const auto& other : batch) {
    if (nested(components, other.original_components) ||
        nested(components, other.target_components)) {
      return true;
    }
  }
  return false;
}

// Intents, moves and outcomes of a batch of restores, as send_many_to_trash writes them: one
// transaction with every pending 'restaurar' action, then the moves, then one transaction with
// every outcome. A failure of the intents answers its error for the whole batch, nothing moved;
// a failure of the outcomes leaves the batch's actions pending for recovery.
void restore_batch(const TrashContext& context, std::int64_t run_id,
                   std::vector<Restoring>& batch, std::vector<Result<void>>& outcomes) {
  auto written = [&]() -> Result<void> {
    auto tx = TRY(db::Transaction::begin(context.db()));
    for (auto& item : batch) {
      item.action_id = TRY(insert_pending_action(
          context, run_id, ActionKind::Restaurar, item.entry.ruta_en_papelera,
          std::string_view(item.target), item.entry.es_carpeta, item.entry.tamano,
          kMotiveRestore, item.entry.accion_id));
    }
    TRY(tx.commit());
    return {};
  }();
  if (!written) {
    for (auto& item : batch) outcomes[item.index] = fail(written.error());
    return;
  }
  for (auto& item : batch) {
    auto moved = move_path(item.entry.ruta_en_papelera, item.target);
    if (!moved && !moved.error().source_left_after_copy) {
      item.failure = CoreError(moved.error().error);
      continue;
    }
    std::optional<PinnedItem> none;
    if (!moved) remove_left_in_trash(item.entry, none);
    remove_action_folder(item.entry);
  }
  auto closed = [&]() -> Result<void> {
    auto tx = TRY(db::Transaction::begin(context.db()));
    for (auto& item : batch) {
      if (item.failure) {
        TRY(set_action_state(context.db(), item.action_id, ActionState::Fallida,
                             item.failure->text()));
        outcomes[item.index] = fail(*item.failure);
        continue;
      }
      TRY(write_restored(context, item.entry, item.action_id));
      outcomes[item.index] = {};
    }
    TRY(tx.commit());
    return {};
  }();
  if (!closed) {
    for (auto& item : batch) outcomes[item.index] = fail(closed.error());
  }
}

// The restores of a context that is not elevated, in batches; one outcome per id. A failure to
// read an entry is returned at once, before the batch it would join is written.
Result<void> restore_in_batches(const TrashContext& context, std::int64_t run_id,
                                std::span<const std::int64_t> ids,
                                std::vector<Result<void>>& outcomes) {
  std::vector<Restoring> batch;
  batch.reserve(kTrashBatchSize);
  CheckedTrashLevels levels;
  auto flush = [&] {
    restore_batch(context, run_id, batch, outcomes);
    batch.clear();
  };
  for (std::size_t index = 0; index < ids.size(); ++index) {
    auto entries = TRY(list_trash_entries(context, TrashQuery::by_id(ids[index])));
    if (entries.empty()) {
      outcomes[index] = fail(CoreError::invalid(std::string(kErrorNoLongerInTrash)));
      continue;
    }
    Restoring item;
    item.index = index;
    item.entry = std::move(entries.front());
    item.original_components = winpath::lowercase_components(item.entry.ruta_original);
    // A place that is, holds or lies in one of the batch's is looked at only after the batch has
    // moved, as it would be one by one.
    if (touches_batch(batch, item.original_components)) flush();
    paths::GuardData guard = context.guard;
    std::optional<PinnedItem> pinned;
    paths::PathFacts facts(item.entry.ruta_original);
    auto place = check_restore(context, item.entry, guard, pinned, facts, levels);
    if (!place) {
      outcomes[index] = fail(place.error());
      continue;
    }
    if (auto created = make_place_folder(facts, place->first); !created) {
      outcomes[index] = fail(CoreError(created.error()));
      continue;
    }
    item.target = free_place(facts, place->first, place->second);
    item.target_components = winpath::lowercase_components(item.target);
    if (touches_batch(batch, item.target_components)) {
      // A free name that one of the batch is about to take.
      flush();
      item.target = unique_target_path(place->first, place->second);
      item.target_components = winpath::lowercase_components(item.target);
    }
    batch.push_back(std::move(item));
    if (batch.size() == kTrashBatchSize) flush();
  }
  if (!batch.empty()) flush();
  return {};
}

}  // namespace

Result<void> restore_trash_entry(const TrashContext& context, std::int64_t run_id,
                                 const TrashEntry& entry) {
  bool journalled = false;
  return restore_entry(context, run_id, entry, journalled);
}

Result<BulkResult> restore_trash_entries(const TrashContext& context,
                                         std::span<const std::int64_t> ids) {
  BulkResult result;
  result.run_id = TRY(start_run(context, RunOrigin::Manual, std::nullopt, kRunRestore));
  if (!context.elevated) {
    std::vector<Result<void>> outcomes(ids.size());
    TRY(restore_in_batches(context, result.run_id, ids, outcomes));
    for (const auto& outcome : outcomes) count(result, outcome);
    TRY(finish_run(context, result.run_id));
    return result;
  }
  // An elevated run holds each item's folder from its checks to its act: one at a time.
  for (std::int64_t id : ids) {
    auto entries = TRY(list_trash_entries(context, TrashQuery::by_id(id)));
    if (entries.empty()) {
      count(result, fail(CoreError::invalid(std::string(kErrorNoLongerInTrash))));
      continue;
    }
    bool journalled = false;
    const TrashEntry& entry = entries.front();
    auto restored = restore_entry(context, result.run_id, entry, journalled);
    if (!restored && !journalled) {
      journal_refusal(context, result.run_id, ActionKind::Restaurar, entry,
                      std::string_view(entry.ruta_original), kMotiveRestore, restored.error());
    }
    count(result, restored);
  }
  TRY(finish_run(context, result.run_id));
  return result;
}

Result<BulkResult> delete_trash_entries(const TrashContext& context,
                                        std::span<const TrashEntry> entries, RunOrigin origin,
                                        std::string_view description, std::string_view motive) {
  BulkResult result;
  result.run_id = TRY(start_run(context, origin, std::nullopt, description));
  CheckedTrashLevels levels;
  for (const auto& entry : entries) {
    count(result, delete_trash_entry(context, result.run_id, entry, motive, levels));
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
    // What stays of a restored item waits under its own name or set aside beside it.
    bool left = false;
    for (const std::string& item : {place, moving_marker_path(place)}) {
      if (!fs().stat(item, platform::Follow::NoLinks)) continue;
      remove_best_effort(item);
      left = true;
    }
    if (!left) continue;
    if (auto action_folder = winpath::parent(place)) remove_emptied_action_folder(*action_folder);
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
