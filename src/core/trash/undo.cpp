// Undo of single actions and of whole runs, each reversal journalled as an action of its own.
#include "core/trash/undo.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "base/text.h"
#include "base/win_path.h"
#include "core/paths/guard.h"
#include "core/trash/album_link_paths.h"
#include "core/trash/allow_lists.h"
#include "core/trash/file_ops.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

// describe_undo_run strips these prefixes from a run's stored description, so they have to match
// the opening of the descriptions already in the database.
constexpr std::string_view kUndoPrefix = "Deshacer: ";
constexpr std::string_view kRedoPrefix = "Rehacer: ";

// The columns of an acciones row that a reversal needs. What source and target hold depends on the
// kind: 'enlazar' has the photo as source and the link as target, 'quitar_enlace' the other way
// round.
struct UndoRow {
  std::int64_t id = 0;
  std::string kind;
  std::string state;
  std::string source;
  std::optional<std::string> target;
};

// An empty optional means that no row has this id; an error means that the database failed.
Result<std::optional<UndoRow>> read_action(db::Database& db, std::int64_t action_id) {
  auto stmt = TRY(
      db.prepare("SELECT id, tipo, estado, ruta_origen, ruta_destino FROM acciones WHERE id = ?1"));
  TRY(stmt.bind(1, action_id));
  if (!TRY(stmt.step())) return std::optional<UndoRow>{};
  UndoRow row;
  row.id = TRY(stmt.column_int64(0));
  row.kind = TRY(stmt.column_text(1));
  row.state = TRY(stmt.column_text(2));
  row.source = TRY(stmt.column_text(3));
  row.target = TRY(stmt.column_optional_text(4));
  return std::optional<UndoRow>(std::move(row));
}

CoreError invalid(std::string message) { return CoreError::invalid(std::move(message)); }
CoreError invalid(std::string_view message) { return CoreError::invalid(std::string(message)); }

// Needs a stat taken with Follow::NoLinks, since one that follows links would describe the folder
// behind the link.
bool is_folder_link(const platform::FileStat& stat) {
  return stat.is_directory() && stat.is_reparse_point();
}

// Whether both paths lead, through every link, to the same place.
bool same_final_path(std::string_view first, std::string_view second) {
  // A path that cannot be resolved counts as a different place, so undo_move then refuses and
  // leaves the link alone.
  auto a = os().files().final_path(first);
  auto b = os().files().final_path(second);
  if (!a || !b) return false;
  return winpath::lowercase_components(*a) == winpath::lowercase_components(*b);
}

bool is_shortcut_name(std::string_view path) {
  auto ext = winpath::extension(path);
  return ext && text::to_lower(*ext) == "lnk";
}

// A link whose target is gone still counts as existing, because the name itself is taken. Any stat
// failure reads as absent.
bool exists_no_follow(std::string_view path) {
  return static_cast<bool>(os().files().stat(path, platform::Follow::NoLinks));
}

// 'mover': the item goes back from its destination to its source path.
Result<void> undo_move(TrashContext& context, std::int64_t run_id, const UndoRow& row) {
  std::string current = row.target.value_or(std::string());
  const std::string& before = row.source;
  auto folder = winpath::parent(before);
  auto name = winpath::file_name(before);
  if (!folder || !name) return fail(invalid(fmt::format(fmt::runtime(kErrorInvalidPath), before)));
  TRY(guard_path(context, current, paths::GuardMode::Act));

  auto& files = os().files();
  // The folder link occupies the name that the item returns to, so it has to go before the move.
  // Both refusals come before the removal, so a refused link stays in place.
  if (auto link = files.stat(before, platform::Follow::NoLinks); link && is_folder_link(*link)) {
    // A program data move leaves a folder link at the old place. It must lead to the data that
    // goes back; removing it as an empty folder takes only the link.
    if (paths::needs_admin_rights(context.guard.system_root_components, before) &&
        !context.elevated) {
      return fail(invalid(kErrorUndoNeedsAdmin));
    }
    if (!same_final_path(before, current)) return fail(invalid(kErrorLinkToOtherFolder));
    TRY(files.remove_directory(before));
  }
  // A shortcut moved out of the desktop or the Start menu goes back with the allowance its move
  // had; the guard's other refusals (system folders among them) still apply.
  if (auto item = files.stat(current, platform::Follow::NoLinks);
      item && !item->is_directory() && is_shortcut_name(before)) {
    TRY(allow_shortcut(context, before));
  }
  // Runs after allow_shortcut because the check has to see the allowance just added to the
  // context.
  TRY(guard_path(context, before, paths::GuardMode::Act));

  // A missing item is refused here, before any folder is created or any action is written.
  auto stat = files.stat(current, platform::Follow::NoLinks);
  if (!stat) return fail(CoreError::not_found(current));
  TRY(create_folder_with_parents(*folder));
  // The final path can differ from the recorded source, so the journal, the move and the album
  // rows below all use target rather than before.
  std::string target = unique_target_path(*folder, *name);
  auto size = static_cast<std::int64_t>(path_size(current));
  // A directory that only stands for another place, such as a junction or a symbolic link, is not
  // recorded as a folder.
  bool is_folder = stat->is_directory() && !stat->is_name_surrogate();
  // The pending action is written before the move, so an interruption leaves a row for recovery to
  // settle. It carries row.id to tie it to the action being reversed.
  std::int64_t new_id =
      TRY(insert_pending_action(context, run_id, ActionKind::Mover, current, target, is_folder,
                                size, kMotiveUndoMove, row.id));
  auto moved = move_path(current, target);
  // Only the new action is closed as failed. The original keeps its 'hecha' state, so the undo can
  // be tried again.
  if (!moved) return fail(fail_action(context, new_id, CoreError(moved.error().error)));
  TRY(mark_action_undone(context, new_id, row.id));
  // Album rows name the library file they link: they go back with it.
  TRY(update_album_library_path(context.db(), current, target));
  return {};
}

// 'enlazar': the album link at the destination is removed.
Result<void> undo_link(TrashContext& context, std::int64_t run_id, const UndoRow& row) {
  std::string link = row.target.value_or(std::string());
  // unlink_file writes its own journal action and returns its id, so none is inserted here. It
  // also receives the photo's path, which is the source of an 'enlazar' row.
  std::int64_t new_id = TRY(
      unlink_file(context, run_id, link, std::string_view(row.source), kMotiveUndoLink, row.id));
  return mark_action_undone(context, new_id, row.id);
}

// 'papelera': the item comes back from the trash.
Result<void> undo_trash(TrashContext& context, std::int64_t run_id, const UndoRow& row) {
  // The lookup sees only live entries, so an item already restored or emptied from the trash ends
  // in kErrorNotInQuibTrash.
  auto entry = TRY(find_trash_entry_by_action(context, row.id));
  if (!entry) return fail(invalid(kErrorNotInQuibTrash));
  return restore_trash_entry(context, run_id, *entry);
}

// 'quitar_enlace': the link is made again to the photo.
Result<void> undo_unlink(TrashContext& context, std::int64_t run_id, const UndoRow& row) {
  const std::string& link = row.source;
  if (!row.target) return fail(invalid(kErrorPhotoUnknown));
  const std::string& photo = *row.target;
  TRY(guard_path(context, link, paths::GuardMode::Link));
  TRY(guard_path(context, photo, paths::GuardMode::Link));
  // Checked before the folder is created and the action is written, so a taken name leaves no
  // trace in the journal.
  if (exists_no_follow(link)) {
    return fail(invalid(fmt::format(fmt::runtime(kErrorAlreadyExists), link)));
  }
  if (auto folder = winpath::parent(link)) TRY(create_folder_with_parents(*folder));
  std::int64_t new_id = TRY(insert_pending_action(context, run_id, ActionKind::Enlazar, photo, link,
                                                  false, 0, kMotiveUndoUnlink, row.id));
  // The new name comes first and the existing photo second, the reverse of the order in the
  // journal row above.
  auto linked = os().files().create_hard_link(link, photo);
  if (!linked) return fail(fail_action(context, new_id, CoreError(linked.error())));
  return mark_action_undone(context, new_id, row.id);
}

}  // namespace

// Only a 'hecha' action can be reversed. The reversals are journalled as ordinary kinds, a 'mover'
// undone by another 'mover' for instance, so an undo can itself be undone through this same
// dispatch.
Result<void> undo_one_action(TrashContext& context, std::int64_t run_id, std::int64_t action_id) {
  auto row = TRY(read_action(context.db(), action_id));
  if (!row) return fail(invalid(kErrorNoSuchAction));
  if (row->state != serialize_action_state(ActionState::Hecha)) return fail(invalid(kErrorNotDone));
  if (row->kind == serialize_action_kind(ActionKind::Mover))
    return undo_move(context, run_id, *row);
  if (row->kind == serialize_action_kind(ActionKind::Enlazar)) {
    return undo_link(context, run_id, *row);
  }
  if (row->kind == serialize_action_kind(ActionKind::Papelera)) {
    return undo_trash(context, run_id, *row);
  }
  if (row->kind == serialize_action_kind(ActionKind::QuitarEnlace)) {
    return undo_unlink(context, run_id, *row);
  }
  return fail(invalid(kErrorCannotUndo));
}

std::string describe_undo_run(std::string_view description) {
  // Prefixes are replaced rather than piled up: "Deshacer: Fotos" loses its 10 characters and
  // "Fotos" goes into the redo template, while "Rehacer: Fotos" loses 9 and goes into the undo
  // template.
  if (description.starts_with(kUndoPrefix)) {
    return fmt::format(fmt::runtime(kRunRedoTemplate), description.substr(kUndoPrefix.size()));
  }
  if (description.starts_with(kRedoPrefix)) {
    return fmt::format(fmt::runtime(kRunUndoTemplate), description.substr(kRedoPrefix.size()));
  }
  return fmt::format(fmt::runtime(kRunUndoTemplate), description);
}

Result<BulkResult> undo_whole_run(TrashContext& context, std::int64_t run_id) {
  auto& db = context.db();
  std::string description;
  {
    // Read before the new run is started, so an unknown run id leaves no empty run behind.
    auto stmt = TRY(db.prepare("SELECT descripcion FROM ejecuciones WHERE id = ?1"));
    TRY(stmt.bind(1, run_id));
    if (!TRY(stmt.step())) return fail(invalid(kErrorNoSuchRun));
    description = TRY(stmt.column_text(0));
  }
  std::vector<std::int64_t> ids;
  {
    // Newest first, because later actions build on earlier ones: if action 5 moved an item from A
    // to B and action 6 from B to C, undoing 6 first puts it back at B, where undoing 5 looks for
    // it. The ids are collected whole before the loop, which changes the states this query filters
    // on.
    auto stmt = TRY(db.prepare(
        "SELECT id FROM acciones WHERE ejecucion_id = ?1 AND estado = 'hecha'\n"
        "    AND tipo IN ('mover', 'papelera', 'enlazar', 'quitar_enlace') ORDER BY id DESC"));
    TRY(stmt.bind(1, run_id));
    while (TRY(stmt.step())) ids.push_back(TRY(stmt.column_int64(0)));
  }
  BulkResult result;
  result.run_id =
      TRY(start_run(context, RunOrigin::Manual, std::nullopt, describe_undo_run(description)));
  for (std::int64_t id : ids) {
    auto undone = undo_one_action(context, result.run_id, id);
    if (undone) {
      ++result.done;
      continue;
    }
    // One failure does not stop the rest; the result counts them all but keeps only the first
    // error's text.
    ++result.failed;
    if (!result.first_error) result.first_error = undone.error().text();
  }
  TRY(finish_run(context, result.run_id));
  return result;
}

// A refused or failed undo still returns a value, with failed at 1 and the text in first_error;
// the error side is left for failures to start or finish the run. The run starts before the action
// is looked up, so even an unknown id leaves a finished run.
Result<BulkResult> undo_action_in_run(TrashContext& context, std::int64_t action_id) {
  BulkResult result;
  result.run_id = TRY(start_run(context, RunOrigin::Manual, std::nullopt, kRunUndoOne));
  auto undone = undo_one_action(context, result.run_id, action_id);
  if (undone) {
    result.done = 1;
  } else {
    result.failed = 1;
    result.first_error = undone.error().text();
  }
  TRY(finish_run(context, result.run_id));
  return result;
}

}  // namespace quib::trash
