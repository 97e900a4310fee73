// Recovery of interrupted actions: each pending action is judged by what its paths hold now and
// closed with the matching state. The disk is touched only for the program's own half-made
// copies: a leftover temporary copy, and a program data folder whose move was cut off.
#include "core/trash/recovery.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "base/win_path.h"
#include "core/trash/act_records.h"
#include "core/trash/allow_lists.h"
#include "core/trash/elevated_acts.h"
#include "core/trash/file_ops.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

constexpr std::string_view kTempCopyFormat = ".{}.quib-tmp";
constexpr int kSqliteNull = 5;
constexpr std::string_view kSystemAccountSid = "S-1-5-18";

platform::FileSystem& fs() { return os().files(); }

struct PendingAction {
  std::int64_t id = 0;
  std::string kind;
  std::string source;
  std::optional<std::string> destination;
  std::optional<std::int64_t> undoes;
  std::optional<std::string> motive;  // read only for the moves that may have a marker
};

// What an action is closed with.
struct Outcome {
  ActionState state = ActionState::Hecha;
  std::optional<std::string> error;
};

Outcome done() { return Outcome{ActionState::Hecha, std::nullopt}; }
Outcome failed(std::string error) { return Outcome{ActionState::Fallida, std::move(error)}; }
Outcome failed_with(std::string_view format) {
  return failed(fmt::format(fmt::runtime(format), kRecoveryBase));
}

bool present(std::string_view path) {
  return fs().stat(path, platform::Follow::NoLinks).has_value();
}

// How far recovery may go with an action: all the way (the disk included), or only by looking.
enum class Settling { Full, LookOnly };

// The pending actions of the runs this account opened. Another account's process may have its
// action pending on purpose, halfway through its move (the system account's daily pass runs in a
// session whose locks the user's never meet), and only that process, or its own next run, can
// tell an interrupted action from one in flight. A run from before the account was recorded
// counts as the user's. A program's folder moved behind a junction is left out: only runs with
// administrator rights move one, and they settle it from its record.
Result<std::vector<PendingAction>> read_pending(db::Database& db) {
  const std::string account = os().processes().current_user_sid();
  auto stmt = TRY(db.prepare(
      "SELECT a.id, a.tipo, a.estado, a.ruta_origen, a.ruta_destino, a.deshace_a FROM acciones a "
      "JOIN ejecuciones e ON e.id = a.ejecucion_id WHERE a.estado = 'pendiente' AND "
      "(e.cuenta = ?1 OR (e.cuenta IS NULL AND ?2 = 0)) AND NOT (a.tipo = 'mover' AND "
      "coalesce(a.motivo, '') = ?3) ORDER BY a.id"));
  TRY(stmt.bind(1, account));
  TRY(stmt.bind(2, static_cast<std::int64_t>(account == kSystemAccountSid ? 1 : 0)));
  TRY(stmt.bind(3, kMotiveLinkedProgramMove));
  std::vector<PendingAction> out;
  for (;;) {
    if (!TRY(stmt.step())) break;
    PendingAction action;
    action.id = TRY(stmt.column_int64(0));
    action.kind = TRY(stmt.column_text(1));
    action.source = TRY(stmt.column_text(3));
    action.destination = TRY(stmt.column_optional_text(4));
    if (stmt.column_type(5) != kSqliteNull) action.undoes = TRY(stmt.column_int64(5));
    out.push_back(std::move(action));
  }
  return out;
}

std::string temp_copy_of(std::string_view destination) {
  auto name = winpath::file_name(destination).value_or("");
  auto folder = winpath::parent(destination).value_or("");
  return winpath::join(folder, fmt::format(kTempCopyFormat, name));
}

// The action's motive; nothing when it cannot be read.
std::optional<std::string> motive_of(db::Database& db, std::int64_t action_id) {
  auto stmt = db.prepare("SELECT motivo FROM acciones WHERE id = ?1");
  if (!stmt || !stmt->bind(1, action_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto motive = stmt->column_optional_text(0);
  if (!motive || !*motive) return std::nullopt;
  return std::move(**motive);
}

bool has_motive(const PendingAction& action, std::string_view motive) {
  return action.motive && *action.motive == motive;
}

bool folder_is_empty(std::string_view path) {
  auto entries = fs().list(path);
  return entries && entries->empty();
}

// Removes what stands at `path`, a real folder with its whole tree. A run with administrator
// rights (the elevated modes, the system account's pass) removes through folders held from the
// item's own folder down, a link going as itself and never entered even when it took a checked
// name meanwhile: the trees recovery settles, such as a moved program, may carry descriptors that
// let the user change them. The user's own runs remove by path. Failures are not reported: what
// stays only repeats what is kept elsewhere.
void remove_settled(const TrashContext& context, std::string_view path) {
  if (!context.elevated) {
    (void)remove_path(path);
    return;
  }
  if (auto pinned = pin_item(path)) (void)remove_entry_best_effort_held(*pinned->folder, pinned->name);
}

// rename_no_replace of `from` to `to`; with administrator rights through both folders held
// without following links.
OsResult<void> rename_settled(const TrashContext& context, std::string_view from,
                              std::string_view to) {
  if (!context.elevated) return rename_no_replace(from, to);
  auto pinned = TRY(pin_item(from));
  const auto to_folder = winpath::parent(to);
  const auto to_name = winpath::file_name(to);
  if (!to_folder || !to_name) return fail(OsError{win::kPathNotFound, {}});
  auto target = TRY(fs().open_folder_no_follow(*to_folder, platform::MissingFolders::Fail));
  return pinned.folder->rename(pinned.name, *target, *to_name);
}

// create_junction_in_place at `link`; with administrator rights through the folder that is to
// hold it, held without following links.
Result<void> junction_settled(const TrashContext& context, std::string_view link,
                              std::string_view target) {
  if (!context.elevated) return create_junction_in_place(link, target);
  const auto folder = winpath::parent(link);
  const auto name = winpath::file_name(link);
  if (!folder || !name) return fail(CoreError::invalid(std::string(kErrorNoLinkFolder)));
  auto held = fs().open_folder_no_follow(*folder, platform::MissingFolders::Fail);
  if (!held) return fail(CoreError(held.error()));
  return create_junction_in_place(**held, *name, target);
}

// An interrupted program data move whose marker folder is still there: puts the data back under
// its own name when the marker holds at least what reached the destination. Nothing when the
// action is not such a move (the table decides it then).
std::optional<Outcome> settle_moving_marker(const TrashContext& context,
                                            const PendingAction& action, bool destination_present) {
  if (!has_motive(action, kMotiveProgramDataMove)) return std::nullopt;
  std::string marker = fmt::format(kMovingMarkerFormat, action.source);
  if (!is_real_folder(fs().stat(marker, platform::Follow::NoLinks))) return std::nullopt;
  if (check_path_safe(context, action.source, paths::GuardMode::Act) ||
      check_path_safe(context, marker, paths::GuardMode::Act) ||
      (action.destination &&
       check_path_safe(context, *action.destination, paths::GuardMode::Act))) {
    return std::nullopt;
  }
  if (action.destination && copy_covers(marker, *action.destination) != Coverage::Covers) {
    // The marker was already being emptied (the destination holds data the marker lacks), or
    // either place cannot be read whole: nothing is touched.
    return failed(fmt::format(kRecoveryHalfway, kRecoveryBase, *action.destination));
  }
  if (action.destination && destination_present) remove_settled(context, *action.destination);
  try_remove_empty_folder(action.source);
  auto renamed = rename_settled(context, marker, action.source);
  if (!renamed)
    return failed(fmt::format(kRecoveryRenameBack, kRecoveryBase, renamed.error().text()));
  return failed_with(kRecoveryDataInPlace);
}

// Whether `link` is a folder link that leads to `target`: a linked move whose junction stands.
bool links_to(std::string_view link, std::string_view target) {
  auto own = fs().stat(link, platform::Follow::NoLinks);
  if (!own || !own->is_name_surrogate()) return false;
  auto leads = fs().link_target(link);
  return leads && winpath::same_path(*leads, target);
}

// Whether the place may be touched: a trash place when is_inside_trash accepts it, any other when
// the guard accepts it for acting.
bool may_touch(const TrashContext& context, std::string_view path) {
  if (is_inside_trash(context, path)) return true;
  return !check_path_safe(context, path, paths::GuardMode::Act);
}

// Removes what waits aside once the destination holds all of it; failures ignored (what stays
// only repeats part of the destination).
void remove_covered_marker(const TrashContext& context, std::string_view marker,
                           std::string_view destination) {
  if (!present(marker)) return;
  if (copy_covers(destination, marker) == Coverage::Covers) remove_settled(context, marker);
}

// Puts a marker back under the source's name; the destination, a copy the marker covers, goes.
Outcome put_marker_back(const TrashContext& context, std::string_view marker,
                        std::string_view source, const std::optional<std::string>& destination) {
  if (destination && present(*destination) &&
      copy_covers(marker, *destination) == Coverage::Covers) {
    remove_settled(context, *destination);
  }
  try_remove_empty_folder(source);
  auto renamed = rename_settled(context, marker, source);
  if (!renamed) {
    return failed(fmt::format(kRecoveryRenameBack, kRecoveryBase, renamed.error().text()));
  }
  return failed_with(kRecoveryDataInPlace);
}

// A program's folder moved behind a junction: the junction stands when the folder waits aside
// or is gone and the copy is complete, the folder waiting aside goes once the junction stands,
// and a folder that cannot be linked gets its name back. Nothing when the action is not such a
// move or the disk shows none of these (the table decides it then).
std::optional<Outcome> settle_linked_program_move(const TrashContext& context,
                                                  const PendingAction& action,
                                                  bool source_present, bool destination_present) {
  if (action.kind != "mover" || !has_motive(action, kMotiveLinkedProgramMove) ||
      !action.destination) {
    return std::nullopt;
  }
  const std::string& folder = action.source;
  const std::string& moved = *action.destination;
  std::string marker = moving_marker_path(folder);
  // The program folder and its marker are admitted again as the move admitted them.
  TrashContext admitted = context;
  if (!allow_program_folder(admitted, folder) || !allow_program_folder(admitted, marker) ||
      !may_touch(admitted, marker) || !may_touch(admitted, moved)) {
    return std::nullopt;
  }
  // A junction at the folder's place is what the guard refuses to pass through: it is only read.
  if (!links_to(folder, moved) && !may_touch(admitted, folder)) return std::nullopt;
  if (source_present) {
    if (links_to(folder, moved)) {
      remove_covered_marker(admitted, marker, moved);
      return done();
    }
    // Cut after the copy and before the folder was set aside: the folder is whole at its place
    // and the copy, never linked, is the move's own to take back.
    if (destination_present && is_real_folder(fs().stat(folder, platform::Follow::NoLinks)) &&
        copy_covers(folder, moved) == Coverage::Covers) {
      remove_settled(admitted, moved);
      return failed_with(kRecoveryNothingMoved);
    }
    return std::nullopt;
  }
  bool marker_present = is_real_folder(fs().stat(marker, platform::Follow::NoLinks));
  if (marker_present && !(destination_present && copy_covers(moved, marker) == Coverage::Covers)) {
    return put_marker_back(admitted, marker, folder, action.destination);
  }
  if (!destination_present) return std::nullopt;
  // The copy stands complete (a copy takes its name only once verified): the program finds it
  // again through the junction.
  if (junction_settled(admitted, folder, moved)) {
    if (marker_present) remove_settled(admitted, marker);
    return done();
  }
  if (marker_present) return put_marker_back(admitted, marker, folder, action.destination);
  return failed(fmt::format(kRecoveryHalfway, kRecoveryBase, moved));
}

// A move across volumes cut off while its source waited set aside under its marker: finished
// when the destination holds all the marker does (what is left aside goes), reversed when the
// destination is missing (the marker gets the source's name back). Nothing when there is no
// marker or a place may not be touched (the table decides then).
std::optional<Outcome> settle_set_aside(const TrashContext& context, const PendingAction& action,
                                        bool source_present, bool destination_present) {
  if (source_present) return std::nullopt;
  std::string marker = moving_marker_path(action.source);
  if (!present(marker)) return std::nullopt;
  if (!may_touch(context, action.source) || !may_touch(context, marker) ||
      (action.destination && !may_touch(context, *action.destination))) {
    return std::nullopt;
  }
  if (!destination_present) return put_marker_back(context, marker, action.source, std::nullopt);
  if (copy_covers(*action.destination, marker) != Coverage::Covers) {
    return failed(fmt::format(kRecoveryHalfway, kRecoveryBase, *action.destination));
  }
  remove_settled(context, marker);
  return std::nullopt;  // the destination holds the item: the table closes it
}

// The decision by kind and what is present.
Outcome decide(std::string_view kind, bool source_present, bool destination_present) {
  if (kind == "mover" || kind == "papelera" || kind == "restaurar") {
    if (!source_present) return destination_present ? done() : failed_with(kRecoveryNotFound);
    return destination_present ? failed_with(kRecoveryBothPlaces)
                               : failed_with(kRecoveryNothingMoved);
  }
  if (kind == "enlazar") {
    return destination_present ? done() : failed(std::string(kRecoveryBase));
  }
  return source_present ? failed(std::string(kRecoveryBase)) : done();
}

// Closes a 'restaurar' or 'eliminar_definitivo' action as done together with the trash row of
// the action it undoes, when that row is still live.
Result<void> close_trash_exit(const TrashContext& context, const PendingAction& action,
                              bool restored) {
  auto tx = TRY(db::Transaction::begin(context.db()));
  std::optional<TrashEntry> entry;
  if (action.undoes) entry = TRY(find_trash_entry_by_action(context, *action.undoes));
  if (!entry) {
    TRY(set_action_state(context.db(), action.id, ActionState::Hecha));
  } else {
    auto prepared =
        restored ? context.db().prepare("UPDATE papelera SET restaurado_en = ?1 WHERE id = ?2")
                 : context.db().prepare("UPDATE papelera SET eliminado_en = ?1 WHERE id = ?2");
    auto stmt = TRY(std::move(prepared));
    TRY(stmt.bind(1, journal_now_text(context)));
    TRY(stmt.bind(2, entry->id));
    TRY(stmt.run());
    if (restored) {
      TRY(mark_action_undone(context, action.id, *action.undoes));
    } else {
      TRY(set_action_state(context.db(), action.id, ActionState::Hecha));
    }
  }
  TRY(tx.commit());
  return {};
}

bool is_move_kind(std::string_view kind) {
  return kind == "mover" || kind == "papelera" || kind == "restaurar";
}

// The trash row of a 'papelera' action whose item reached the trash before its row was written.
Result<void> record_trash_entry(const TrashContext& context, const PendingAction& action) {
  const std::string& trash_path = *action.destination;
  auto followed = fs().stat(trash_path, platform::Follow::Links);
  bool is_folder = followed && followed->is_directory();
  return insert_trash_entry(context, action.id, action.source, trash_path, is_folder,
                            static_cast<std::int64_t>(path_size(trash_path)));
}

Result<void> recover_one(const TrashContext& context, PendingAction action, Settling settling) {
  const bool full = settling == Settling::Full;
  if (action.kind == "mover" && !action.motive) action.motive = motive_of(context.db(), action.id);
  if (full && action.destination) {
    std::string temp = temp_copy_of(*action.destination);
    if (present(temp)) remove_settled(context, temp);
  }
  bool source_present = present(action.source);
  bool destination_present = action.destination && present(*action.destination);

  std::optional<Outcome> outcome;
  if (full && action.kind == "mover" && (!source_present || folder_is_empty(action.source))) {
    outcome = settle_moving_marker(context, action, destination_present);
  }
  if (full && !outcome) {
    outcome = settle_linked_program_move(context, action, source_present, destination_present);
  }
  if (full && !outcome && action.kind == "mover" && has_motive(action, kMotiveProgramDataMove) &&
      action.destination && links_to(action.source, *action.destination)) {
    // The junction stood before the marker went: the move is done, and what is left under the
    // marker only repeats the moved data.
    remove_covered_marker(context, moving_marker_path(action.source), *action.destination);
    outcome = done();
  }
  if (full && !outcome && is_move_kind(action.kind) &&
      !has_motive(action, kMotiveProgramDataMove)) {
    outcome = settle_set_aside(context, action, source_present, destination_present);
  }
  if (!outcome && source_present && destination_present && is_move_kind(action.kind) &&
      copy_covers(action.source, *action.destination) != Coverage::Covers) {
    // A copy stands under the destination's name only once it is verified complete, so a source
    // that does not hold as much (or cannot be read whole) means the move stopped while removing
    // it: the destination is the copy to keep. A restore is then done; an item sent to the trash
    // is listed there, so that it can be restored; nothing is deleted.
    if (action.kind == "restaurar") return close_trash_exit(context, action, true);
    if (action.kind == "papelera" && full) TRY(record_trash_entry(context, action));
    outcome = failed(fmt::format(kRecoveryHalfway, kRecoveryBase, *action.destination));
  }
  if (!outcome) outcome = decide(action.kind, source_present, destination_present);

  if (outcome->state == ActionState::Hecha) {
    if (action.kind == "papelera") {
      // The item reached the trash before its row and state were committed.
      if (full) TRY(record_trash_entry(context, action));
    } else if (action.kind == "restaurar" || action.kind == "eliminar_definitivo") {
      return close_trash_exit(context, action, action.kind == "restaurar");
    }
  }
  std::optional<std::string_view> error;
  if (outcome->error) error = *outcome->error;
  return set_action_state(context.db(), action.id, outcome->state, error);
}

// The action's row as the journal holds it, for the comparison with its record; nothing when
// there is no such action.
struct ActionRow {
  std::string kind;
  std::string state;
  std::string source;
  std::string destination;
  std::string motive;
  std::optional<std::int64_t> undoes;
};

Result<std::optional<ActionRow>> read_action_row(db::Database& db, std::int64_t id) {
  auto stmt = TRY(db.prepare(
      "SELECT tipo, estado, ruta_origen, coalesce(ruta_destino, ''), coalesce(motivo, ''), "
      "deshace_a FROM acciones WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return std::optional<ActionRow>{};
  ActionRow row;
  row.kind = TRY(stmt.column_text(0));
  row.state = TRY(stmt.column_text(1));
  row.source = TRY(stmt.column_text(2));
  row.destination = TRY(stmt.column_text(3));
  row.motive = TRY(stmt.column_text(4));
  if (stmt.column_type(5) != kSqliteNull) row.undoes = TRY(stmt.column_int64(5));
  return std::optional<ActionRow>(std::move(row));
}

// The interrupted acts of runs with administrator rights, each settled from its record in the
// machine folder: the record names the action, and its paths are the ones acted on, admitted to
// the guard by the record alone. A record whose action this database does not hold as it names
// it belongs to another database and stays; one whose action was closed is removed. The number
// of actions settled.
Result<std::int64_t> settle_recorded_acts(const TrashContext& context) {
  std::int64_t settled = 0;
  for (FoundActRecord& found : take_act_records()) {
    const ActRecord& act = found.act();
    auto row = TRY(read_action_row(context.db(), act.action));
    if (!row || row->kind != act.kind || row->source != act.source ||
        row->destination != act.destination || row->motive != act.motive) {
      continue;
    }
    if (row->state != "pendiente") {
      found.remove();
      continue;
    }
    TrashContext admitted = context;
    if (!act.destination.empty()) admitted.guard.allowed_items.push_back(act.destination);
    PendingAction action;
    action.id = act.action;
    action.kind = act.kind;
    action.source = act.source;
    if (!act.destination.empty()) action.destination = act.destination;
    action.undoes = row->undoes;
    action.motive = act.motive;
    TRY(recover_one(admitted, std::move(action), Settling::Full));
    found.remove();
    ++settled;
  }
  return settled;
}

// A live trash entry whose 'papelera' action names another place than its row.
struct MovedEntry {
  std::int64_t entry = 0;
  std::int64_t action = 0;
  std::string old_place;  // the row's
  std::string new_place;  // the action's
};

Result<std::vector<MovedEntry>> read_moved_entries(db::Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT p.id, a.id, p.ruta_en_papelera, a.ruta_destino FROM papelera p JOIN acciones a ON "
      "a.id = p.accion_id WHERE p.restaurado_en IS NULL AND p.eliminado_en IS NULL AND "
      "a.ruta_destino IS NOT NULL AND a.ruta_destino <> p.ruta_en_papelera ORDER BY p.id"));
  std::vector<MovedEntry> out;
  while (TRY(stmt.step())) {
    out.push_back(MovedEntry{TRY(stmt.column_int64(0)), TRY(stmt.column_int64(1)),
                             TRY(stmt.column_text(2)), TRY(stmt.column_text(3))});
  }
  return out;
}

Result<void> update_place(db::Database& db, db::Sql sql, std::string_view place,
                          std::int64_t id) {
  auto stmt = TRY(db.prepare(sql));
  TRY(stmt.bind(1, place));
  TRY(stmt.bind(2, id));
  TRY(stmt.run());
  return {};
}

// Moving trash entries to a redirected trash points the entry's action at the new place before the
// item moves. An entry found so was cut off: its row follows the item where the item is (what
// waits set aside at the old place goes once the new place holds all of it, and comes back when
// the new place never got it), and when the item never left, the action names the old place
// again and the move's own copy goes.
Result<void> settle_moved_entries(const TrashContext& context) {
  for (const MovedEntry& moved : TRY(read_moved_entries(context.db()))) {
    if (!is_inside_trash(context, moved.old_place) || !is_inside_trash(context, moved.new_place)) {
      continue;
    }
    if (std::string temp = temp_copy_of(moved.new_place); present(temp)) {
      remove_settled(context, temp);
    }
    std::string marker = moving_marker_path(moved.old_place);
    bool old_here = present(moved.old_place);
    bool new_here = present(moved.new_place);
    if (!old_here && present(marker)) {
      if (new_here && copy_covers(moved.new_place, marker) == Coverage::Covers) {
        remove_settled(context, marker);
      } else if (!new_here && rename_settled(context, marker, moved.old_place)) {
        old_here = true;
      }
    }
    if (old_here && new_here && copy_covers(moved.old_place, moved.new_place) == Coverage::Covers) {
      remove_settled(context, moved.new_place);
      new_here = present(moved.new_place);
    }
    if (!old_here && new_here) {
      TRY(update_place(context.db(), "UPDATE papelera SET ruta_en_papelera = ?1 WHERE id = ?2",
                       moved.new_place, moved.entry));
      if (auto folder = winpath::parent(moved.old_place)) try_remove_empty_folder(*folder);
    } else if (old_here && !new_here) {
      TRY(update_place(context.db(), "UPDATE acciones SET ruta_destino = ?1 WHERE id = ?2",
                       moved.old_place, moved.action));
      if (auto folder = winpath::parent(moved.new_place)) try_remove_empty_folder(*folder);
    }
  }
  return {};
}

}  // namespace

Result<std::int64_t> recover_interrupted_actions(const TrashContext& context) {
  // A run with administrator rights changes the disk only for the acts it proves its own; the
  // other pending actions of its account it only judges by what their paths hold.
  const Settling settling = context.elevated ? Settling::LookOnly : Settling::Full;
  const std::int64_t recorded = context.elevated ? TRY(settle_recorded_acts(context)) : 0;
  std::vector<PendingAction> pending;
  if (!context.elevated || os().processes().current_user_sid() == kSystemAccountSid) {
    pending = TRY(read_pending(context.db()));
  }
  for (const auto& action : pending) TRY(recover_one(context, action, settling));
  if (!context.elevated) TRY(settle_moved_entries(context));
  return recorded + static_cast<std::int64_t>(pending.size());
}

}  // namespace quib::trash
