// Sending to the trash and moving trash entries to a redirected trash. The action is written
// before the disk is touched; the trash row and the action's 'hecha' are written together.
#include "core/trash/send_to_trash.h"

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/trash/elevated_acts.h"
#include "core/trash/file_ops.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

platform::FileSystem& fs() { return os().files(); }

// Creates a trash folder (with its parents); a failure is the disk error. An elevated run
// follows no link on the way.
Result<void> create_trash_folder(const TrashContext& context, std::string_view folder) {
  if (context.elevated) {
    auto created = pin_folder_creating(folder);
    if (!created) return fail(CoreError(created.error()));
    return {};
  }
  auto created = create_folder_with_parents(folder);
  if (!created) return fail(CoreError(created.error()));
  return {};
}

// Creates an item's action folder, which is new: named after its new action, inside a trash
// folder made in this call. It is made first, and its parents only when that fails, with the
// same outcome as create_trash_folder.
Result<void> create_action_folder(const TrashContext& context, std::string_view folder) {
  if (!context.elevated && fs().create_directory(folder)) return {};
  return create_trash_folder(context, folder);
}

// Where an item's trash folder lies, before anything is created: a folder's own trash, the
// redirected trash, or the drive's own .quib\papelera (with the local fallback should that one
// not be creatable).
struct TrashFolderChoice {
  std::string folder;
  // The folder whose notice and hidden attributes are written once the trash folder is made.
  std::optional<std::string> readme_folder;
  // The drive's letter when `folder` is the drive's own trash, for the fallback.
  std::optional<std::string> fallback_letter;
};

Result<TrashFolderChoice> pick_trash_folder(const TrashContext& context, std::string_view path) {
  auto components = winpath::lowercase_components(path);
  for (const auto& entry : context.folder_trashes) {
    if (winpath::components_start_with(components, winpath::lowercase_components(entry.folder))) {
      return TrashFolderChoice{entry.trash_folder, std::nullopt, std::nullopt};
    }
  }
  if (context.trash_redirect && !context.elevated &&
      winpath::components_start_with(components, context.trash_redirect->prefix)) {
    const auto& target = context.trash_redirect->target;
    auto parent = winpath::parent(target);
    return TrashFolderChoice{target, parent ? std::optional<std::string>(*parent) : std::nullopt,
                             std::nullopt};
  }
  std::string prefix = winpath::split(path).prefix;
  if (prefix.empty()) return fail(CoreError::invalid(std::string(kErrorNoDrive)));
  std::string quib_folder = winpath::join(prefix + "\\", ".quib");
  std::string letter = prefix;
  while (!letter.empty() && (letter.back() == '\\' || letter.back() == ':')) letter.pop_back();
  // The notice is written by path, which an elevated run never does: the user's runs write it.
  return TrashFolderChoice{winpath::join(quib_folder, "papelera"),
                           context.elevated ? std::nullopt : std::optional<std::string>(quib_folder),
                           letter};
}

// Creates the chosen trash folder and writes its notice; a drive whose own trash cannot be
// created falls back to the local one.
Result<std::string> make_trash_folder(const TrashContext& context,
                                      const TrashFolderChoice& choice) {
  auto created = create_trash_folder(context, choice.folder);
  if (created) {
    if (choice.readme_folder) write_trash_readme(*choice.readme_folder);
    return choice.folder;
  }
  if (!choice.fallback_letter) return fail(created.error());
  std::string fallback = winpath::join(context.local_trash, *choice.fallback_letter);
  TRY(create_trash_folder(context, fallback));
  return fallback;
}

// The trash folders made during one call, so that a batch creates each folder and writes its
// notice once rather than once per item. An action folder is still created with its parents, so
// a trash folder removed meanwhile comes back with it.
class TrashFolders {
 public:
  explicit TrashFolders(const TrashContext& context) : context_(context) {}

  Result<std::string> folder_for(std::string_view path) {
    auto choice = TRY(pick_trash_folder(context_, path));
    for (const auto& [chosen, made] : made_) {
      if (chosen == choice.folder) return made;
    }
    auto made = TRY(make_trash_folder(context_, choice));
    made_.emplace_back(choice.folder, made);
    return made;
  }

 private:
  const TrashContext& context_;
  std::vector<std::pair<std::string, std::string>> made_;
};

Result<void> record_target(const TrashContext& context, std::int64_t action_id,
                           std::string_view target) {
  auto stmt = TRY(context.db().prepare("UPDATE acciones SET ruta_destino = ?1 WHERE id = ?2"));
  TRY(stmt.bind(1, path_text(target)));
  TRY(stmt.bind(2, action_id));
  TRY(stmt.run());
  return {};
}

// A verified copy is at `target` but the source could not be removed. Only when the source is
// proven to still hold everything does the copy go again; when it is short, or when either place
// cannot be read whole, the copy is the one known to be complete and is listed in the trash, so
// that it can be restored and is emptied in time, and nothing is deleted. The action fails either
// way, with the error that stopped the move.
Result<std::int64_t> settle_copy_left_behind(const TrashContext& context, std::int64_t action_id,
                                             std::string_view path, std::string_view target,
                                             std::string_view action_folder, bool is_folder,
                                             std::int64_t size, const OsError& error) {
  CoreError failure(error);
  if (copy_covers(path, target) == Coverage::Covers) {
    (void)remove_path(target);
    try_remove_empty_folder(action_folder);
    return fail(fail_action(context, action_id, failure));
  }
  auto tx = TRY(db::Transaction::begin(context.db()));
  TRY(insert_trash_entry(context, action_id, path, target, is_folder, size));
  TRY(set_action_state(context.db(), action_id, ActionState::Fallida, failure.text()));
  TRY(tx.commit());
  return fail(failure);
}

// Points the entry's 'papelera' action from one place to another, when it names the first. Before
// an entry moves, the action names the new place: that is the intent that the recovery of
// interrupted actions settles should the process end before the trash row follows.
Result<void> point_action(const TrashContext& context, const TrashEntry& entry,
                          std::string_view from, std::string_view to) {
  auto stmt = TRY(context.db().prepare(
      "UPDATE acciones SET ruta_destino = ?1 WHERE id = ?2 AND ruta_destino = ?3"));
  TRY(stmt.bind(1, path_text(to)));
  TRY(stmt.bind(2, entry.accion_id));
  TRY(stmt.bind(3, path_text(from)));
  TRY(stmt.run());
  return {};
}

// The entry's new place, written to its trash row; its action names it already.
Result<void> record_new_place(const TrashContext& context, const TrashEntry& entry,
                              std::string_view new_place) {
  auto stmt = TRY(context.db().prepare("UPDATE papelera SET ruta_en_papelera = ?1 WHERE id = ?2"));
  TRY(stmt.bind(1, path_text(new_place)));
  TRY(stmt.bind(2, entry.id));
  TRY(stmt.run());
  return {};
}

// Moves an entry's item back from `new_place` to its old place, whose rows could not be changed.
// When the way back leaves both places (the new one could not be removed whole after a verified
// copy), the old place is the complete one and the rest of the new one goes as far as it can.
void put_back(std::string_view new_place, std::string_view old_place,
              std::string_view new_folder) {
  auto back = move_path(new_place, old_place);
  if (!back && back.error().source_left_after_copy) remove_best_effort(new_place);
  try_remove_empty_folder(new_folder);
}

// One item of a batch being sent, from its measure to its outcome.
struct Sending {
  std::size_t index = 0;  // its place in the caller's list
  std::string path;
  std::vector<std::string> components;  // lower-cased, to keep nested items apart
  bool is_folder = false;
  std::int64_t size = 0;
  std::int64_t action_id = 0;
  std::string action_folder;
  std::string target;
  // Its intent is written with its target and the move is due; else it is closed already.
  bool due = false;
  // Set once the move has been tried: nothing when it moved, else the failure to record.
  std::optional<CoreError> failure;
  // Its outcome was written on its own (a copy left behind).
  bool settled = false;
};

// The trash and action folders of an item whose pending action was just written, and its
// target recorded.
Result<void> prepare_item(const TrashContext& context, TrashFolders& folders, Sending& item) {
  std::string trash_folder = TRY(folders.folder_for(item.path));
  item.action_folder = winpath::join(trash_folder, std::to_string(item.action_id));
  TRY(create_action_folder(context, item.action_folder));
  auto name = winpath::file_name(item.path);
  if (!name) return fail(CoreError::invalid(std::string(kErrorNoName)));
  item.target = winpath::join(item.action_folder, *name);
  TRY(record_target(context, item.action_id, item.target));
  item.due = true;
  return {};
}

// Writes the intents of the whole batch in one transaction: each item's pending action, its
// folders made and its target recorded, so that every move below has its action committed before
// it. A database failure leaves none of the batch written and none of it moved.
Result<void> write_intents(const TrashContext& context, TrashFolders& folders,
                           std::int64_t run_id, std::string_view motive,
                           std::vector<Sending>& batch,
                           std::vector<Result<std::int64_t>>& results) {
  auto tx = TRY(db::Transaction::begin(context.db()));
  for (auto& item : batch) {
    item.action_id =
        TRY(insert_pending_action(context, run_id, ActionKind::Papelera, item.path, std::nullopt,
                                  item.is_folder, item.size, motive, std::nullopt));
    // An item that cannot be prepared is closed 'fallida' in the same transaction.
    if (auto prepared = prepare_item(context, folders, item); !prepared) {
      TRY(set_action_state(context.db(), item.action_id, ActionState::Fallida,
                           prepared.error().text()));
      results[item.index] = fail(prepared.error());
    }
  }
  TRY(tx.commit());
  return {};
}

// Moves each item whose intent is committed. A verified copy whose source stayed is settled on
// its own at once; any other failure removes the emptied action folder and waits for the closing
// transaction.
void move_batch(const TrashContext& context, std::vector<Sending>& batch,
                std::vector<Result<std::int64_t>>& results) {
  for (auto& item : batch) {
    if (!item.due) continue;
    // An elevated run leaves the origin record beside the item and follows no link on the way.
    auto moved = context.elevated ? move_into_trash_no_follow(item.path, item.target)
                                  : move_path(item.path, item.target);
    if (moved) continue;
    if (moved.error().source_left_after_copy) {
      results[item.index] =
          settle_copy_left_behind(context, item.action_id, item.path, item.target,
                                  item.action_folder, item.is_folder, item.size,
                                  moved.error().error);
      item.settled = true;
      continue;
    }
    try_remove_empty_folder(item.action_folder);
    item.failure = CoreError(moved.error().error);
  }
}

// The closing transaction of the batch: the trash row and 'hecha' of every moved item, 'fallida'
// with its error of every other. When it fails, all of them stay pending (recovery settles them
// from what the disk holds) and each answers the database error.
Result<void> write_outcomes(const TrashContext& context, std::vector<Sending>& batch,
                            std::vector<Result<std::int64_t>>& results) {
  auto tx = TRY(db::Transaction::begin(context.db()));
  for (auto& item : batch) {
    if (!item.due || item.settled) continue;
    if (item.failure) {
      TRY(set_action_state(context.db(), item.action_id, ActionState::Fallida,
                           item.failure->text()));
      results[item.index] = fail(*item.failure);
      continue;
    }
    TRY(insert_trash_entry(context, item.action_id, item.path, item.target, item.is_folder,
                           item.size));
    TRY(set_action_state(context.db(), item.action_id, ActionState::Hecha));
    results[item.index] = item.action_id;
  }
  TRY(tx.commit());
  return {};
}

// Intents, moves, outcomes for one batch; every item of it gets its result.
void send_batch(const TrashContext& context, TrashFolders& folders, std::int64_t run_id,
                std::string_view motive, std::vector<Sending>& batch,
                std::vector<Result<std::int64_t>>& results) {
  if (auto written = write_intents(context, folders, run_id, motive, batch, results); !written) {
    for (auto& item : batch) {
      if (!item.action_folder.empty()) try_remove_empty_folder(item.action_folder);
      results[item.index] = fail(written.error());
    }
    return;
  }
  move_batch(context, batch, results);
  if (auto closed = write_outcomes(context, batch, results); !closed) {
    for (auto& item : batch) {
      if (item.due && !item.settled) results[item.index] = fail(closed.error());
    }
  }
}

}  // namespace

void write_trash_readme(std::string_view folder) {
  std::string readme = winpath::join(folder, kReadmeName);
  if (!fs().stat(readme, platform::Follow::NoLinks)) {
    (void)platform::write_file(fs(), readme, kReadmeText, platform::Disposition::CreateNew);
  }
  auto stat = fs().stat(folder, platform::Follow::NoLinks);
  std::uint32_t attributes = stat ? stat->attributes : 0;
  (void)fs().set_attributes(folder, attributes | platform::attr::kHidden | platform::attr::kSystem);
}

Result<void> insert_trash_entry(const TrashContext& context, std::int64_t action_id,
                                std::string_view original_path, std::string_view trash_path,
                                bool is_folder, std::int64_t size) {
  auto now = journal_now(context);
  auto stmt = TRY(context.db().prepare(
      "INSERT INTO papelera (accion_id, ruta_original, ruta_en_papelera, es_carpeta, tamano, "
      "entrada_en, borrar_despues_de) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  TRY(stmt.bind(1, action_id));
  TRY(stmt.bind(2, path_text(original_path)));
  TRY(stmt.bind(3, path_text(trash_path)));
  TRY(stmt.bind(4, std::int64_t{is_folder ? 1 : 0}));
  TRY(stmt.bind(5, size));
  TRY(stmt.bind(6, format_rfc3339_utc(now)));
  TRY(stmt.bind(7, format_rfc3339_utc(now + std::chrono::seconds(kTrashKeepSeconds))));
  TRY(stmt.run());
  return {};
}

Result<std::int64_t> send_to_trash(TrashContext& context, std::int64_t run_id,
                                   std::string_view path, std::string_view motive) {
  const std::string paths[] = {std::string(path)};
  return std::move(send_many_to_trash(context, run_id, paths, motive).front());
}

std::vector<Result<std::int64_t>> send_many_to_trash(TrashContext& context, std::int64_t run_id,
                                                     std::span<const std::string> paths,
                                                     std::string_view motive) {
  std::vector<Result<std::int64_t>> results(paths.size(), std::int64_t{0});
  std::vector<Sending> batch;
  batch.reserve(kTrashBatchSize);
  TrashFolders folders(context);
  auto flush = [&] {
    send_batch(context, folders, run_id, motive, batch, results);
    batch.clear();
  };
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::string& path = paths[index];
    auto components = winpath::lowercase_components(path);
    // An item that is, holds or lies in one of the batch is looked at only after the batch has
    // moved, as it would be one by one: a folder sent before its own file leaves the file gone.
    for (const auto& other : batch) {
      if (winpath::components_start_with(components, other.components) ||
          winpath::components_start_with(other.components, components)) {
        flush();
        break;
      }
    }
    // The guard's look at the path, when it made one, also tells whether the item is there.
    paths::PathFacts facts(path);
    if (auto guarded = guard_path(context, facts, paths::GuardMode::Trash); !guarded) {
      results[index] = fail(guarded.error());
      continue;
    }
    auto stat = facts.look().stat;
    if (!stat) {
      results[index] = fail(CoreError::not_found(path_text(path)));
      continue;
    }
    Sending item;
    item.index = index;
    item.path = path;
    item.components = std::move(components);
    item.is_folder = is_real_folder(*stat);
    // A file's (or link's) own size is in the stat just read; only a folder is walked.
    item.size = static_cast<std::int64_t>(item.is_folder ? path_size(path) : stat->size);
    batch.push_back(std::move(item));
    if (batch.size() == kTrashBatchSize) flush();
  }
  if (!batch.empty()) flush();
  return results;
}

void redirect_trash(TrashContext& context, std::string_view prefix, std::string_view target_trash) {
  context.trash_redirect =
      TrashRedirect{winpath::lowercase_components(prefix), std::string(target_trash)};
}

Result<MovedEntries> move_trash_entries(TrashContext& context) {
  MovedEntries moved;
  if (!context.trash_redirect) return moved;
  auto entries = TRY(list_trash_entries(context));
  for (const auto& entry : entries) {
    if (!context.trash_redirect || context.elevated) continue;
    const auto& redirect = *context.trash_redirect;
    if (!winpath::components_start_with(winpath::lowercase_components(entry.ruta_en_papelera),
                                        redirect.prefix)) {
      continue;
    }
    if (paths::needs_admin_rights(context.guard.system_root_components, entry.ruta_original)) {
      continue;
    }
    if (!is_inside_trash(context, entry.ruta_en_papelera)) continue;
    if (!fs().stat(entry.ruta_en_papelera, platform::Follow::NoLinks)) continue;
    auto name = winpath::file_name(entry.ruta_en_papelera);
    if (!name) continue;

    std::string new_folder = winpath::join(redirect.target, std::to_string(entry.accion_id));
    std::string new_place = winpath::join(new_folder, *name);
    if (fs().stat(new_place, platform::Follow::NoLinks)) continue;
    if (!create_folder_with_parents(new_folder)) continue;
    if (auto parent = winpath::parent(redirect.target)) write_trash_readme(*parent);

    // The intent first, committed before anything moves.
    if (auto intent = point_action(context, entry, entry.ruta_en_papelera, new_place); !intent) {
      try_remove_empty_folder(new_folder);
      return fail(intent.error());
    }
    auto result = move_path(entry.ruta_en_papelera, new_place);
    bool old_place_left = false;
    if (!result) {
      if (!result.error().source_left_after_copy) {
        try_remove_empty_folder(new_folder);
        (void)point_action(context, entry, new_place, entry.ruta_en_papelera);
        continue;
      }
      // Both places left after a verified copy. Only when the old place is proven still complete
      // does the new copy go again, so that nothing unlisted stays in the target trash. When the
      // removal had already taken part of the old place, or either place cannot be read whole,
      // the new copy is the one known to be complete: the entry follows it below, and what is
      // left at the old place only repeats part of it.
      if (copy_covers(entry.ruta_en_papelera, new_place) == Coverage::Covers) {
        (void)remove_path(new_place);
        try_remove_empty_folder(new_folder);
        (void)point_action(context, entry, new_place, entry.ruta_en_papelera);
        continue;
      }
      old_place_left = true;
    }

    if (auto recorded = record_new_place(context, entry, new_place); !recorded) {
      // The rows still name the old place: the item goes back there, so that they never name an
      // empty place. When the old place was only partly removed it cannot take the item back;
      // the error is all that can be said then.
      if (!old_place_left) {
        put_back(new_place, entry.ruta_en_papelera, new_folder);
        (void)point_action(context, entry, new_place, entry.ruta_en_papelera);
      }
      return fail(recorded.error());
    }
    if (auto old_folder = winpath::parent(entry.ruta_en_papelera)) {
      try_remove_empty_folder(*old_folder);
    }
    moved.count += 1;
    if (entry.tamano > 0) moved.bytes += static_cast<std::uint64_t>(entry.tamano);
  }
  return moved;
}

}  // namespace quib::trash
