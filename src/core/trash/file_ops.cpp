// The journalled file operations: guard, measure, pending action, disk step, close.
#include "core/trash/file_ops.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"
#include "base/win_path.h"
#include "core/paths/guard.h"
#include "core/trash/elevated_acts.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

using paths::GuardMode;

platform::FileSystem& fs() { return os().files(); }

CoreError io(const OsError& error) { return CoreError(error); }

// Whether another program holds the file so that it cannot be opened for writing while it still
// exists. A run with administrator rights opens it through its folder held without links.
bool file_in_use(const TrashContext& context, std::string_view path) {
  const platform::OpenOptions for_writing{platform::Access::Write,
                                          platform::Disposition::OpenExisting,
                                          platform::Share::ReadWrite};
  if (context.elevated) {
    auto item = pin_item(path);
    if (!item) return false;  // gone, or out of reach: the removal answers for it
    return !item->folder->open_file(item->name, for_writing) && item->folder->stat(item->name);
  }
  return !fs().open(path, for_writing) && fs().stat(path, platform::Follow::NoLinks);
}

}  // namespace

Result<MovedItem> move_item(TrashContext& context, std::int64_t run_id, std::string_view source,
                            std::string_view destination_folder, std::string_view motive,
                            std::optional<std::string_view> wanted_name) {
  auto name = winpath::file_name(source);
  if (!name) return fail(CoreError::invalid(std::string(kErrorNoName)));
  if (wanted_name) name = std::string(*wanted_name);
  TRY(guard_path(context, source, GuardMode::Act));
  TRY(guard_path(context, winpath::join(destination_folder, *name), GuardMode::Act));
  auto stat = fs().stat(source, platform::Follow::NoLinks);
  if (!stat) return fail(CoreError::not_found(path_text(source)));
  if (auto created = create_folder_with_parents(destination_folder); !created) {
    return fail(io(created.error()));
  }
  std::string destination = unique_target_path(destination_folder, *name);
  auto size = static_cast<std::int64_t>(path_size(source));
  std::int64_t action_id =
      TRY(insert_pending_action(context, run_id, ActionKind::Mover, source, destination,
                                is_real_folder(*stat), size, motive, std::nullopt));
  if (auto moved = move_path(source, destination); !moved) {
    return fail(fail_action(context, action_id, io(moved.error().error)));
  }
  TRY(set_action_state(context.db(), action_id, ActionState::Hecha));
  return MovedItem{action_id, destination, std::nullopt};
}

Result<MovedItem> move_item_held(TrashContext& context, std::int64_t run_id, PinnedItem& source,
                                 std::string_view source_path,
                                 platform::FolderHandle& destination_folder,
                                 std::string_view destination_folder_path, std::string_view motive,
                                 const HeldMoveSteps& steps) {
  auto name = winpath::file_name(source_path);
  if (!name) return fail(CoreError::invalid(std::string(kErrorNoName)));
  TRY(guard_path(context, source_path, GuardMode::Act));
  TRY(guard_path(context, winpath::join(destination_folder_path, *name), GuardMode::Act));
  auto stat = source.folder->stat(source.name);
  if (!stat) return fail(CoreError::not_found(path_text(source_path)));
  const std::string target_name = unique_entry_name(
      *name, [&](std::string_view candidate) { return destination_folder.stat(candidate).has_value(); });
  const std::string destination = winpath::join(destination_folder_path, target_name);
  auto size = static_cast<std::int64_t>(held_entry_size(*source.folder, source.name));
  std::int64_t action_id =
      TRY(insert_pending_action(context, run_id, ActionKind::Mover, source_path, destination,
                                is_real_folder(*stat), size, motive, std::nullopt));
  auto staged = stage_move_held(*source.folder, source.name, destination_folder, target_name);
  if (!staged) return fail(fail_action(context, action_id, io(staged.error().error)));
  if (steps.after_move) {
    const HeldMovePlaces places{*source.folder, source.name, destination_folder, target_name,
                                destination};
    if (auto stepped = steps.after_move(places); !stepped) {
      // Nothing moved after all. Should the way back fail too, the action stays pending: the
      // recovery of interrupted actions finishes or reverses it from what the disk holds.
      if (!undo_move_held(*staged)) return fail(stepped.error());
      return fail(fail_action(context, action_id, stepped.error()));
    }
  }
  // The step is done and the copy is the item: what cannot be removed of the source waiting
  // aside only repeats part of it, and is told.
  MovedItem moved{action_id, destination, std::nullopt};
  const TreeRemoval finished = finish_move_held(*staged);
  if (finished.left > 0) {
    const std::string reason = finished.first_error ? CoreError(*finished.first_error).text()
                                                    : std::string();
    moved.left_aside = fmt::format(kErrorLeftAside,
                                   path_text(moving_marker_path(source_path)), reason);
  }
  TRY(set_action_state(context.db(), action_id, ActionState::Hecha));
  return moved;
}

namespace {

// One request of a batch of moves, once its checks passed.
struct Moving {
  std::size_t index = 0;
  std::string source;
  std::string destination;
  std::vector<std::string> source_components;
  std::vector<std::string> destination_components;
  bool is_folder = false;
  std::int64_t size = 0;
  std::int64_t action_id = 0;
  std::optional<CoreError> failure;
};

bool overlaps(std::span<const std::string> a, std::span<const std::string> b) {
  return winpath::components_start_with(a, b) || winpath::components_start_with(b, a);
}

// Intents, moves, outcomes for one batch; every request of it gets its result.
void move_batch(TrashContext& context, std::int64_t run_id,
                std::span<const MoveRequest> requests, std::vector<Moving>& batch,
                std::vector<Result<MovedItem>>& results) {
  auto intents = [&]() -> Result<void> {
    auto tx = TRY(db::Transaction::begin(context.db()));
    for (auto& item : batch) {
      item.action_id = TRY(insert_pending_action(context, run_id, ActionKind::Mover, item.source,
                                                 item.destination, item.is_folder, item.size,
                                                 requests[item.index].motive, std::nullopt));
    }
    TRY(tx.commit());
    return {};
  }();
  if (!intents) {
    for (const auto& item : batch) results[item.index] = fail(intents.error());
    return;
  }
  for (auto& item : batch) {
    if (auto moved = move_path(item.source, item.destination); !moved) {
      item.failure = io(moved.error().error);
    }
  }
  auto outcomes = [&]() -> Result<void> {
    auto tx = TRY(db::Transaction::begin(context.db()));
    for (const auto& item : batch) {
      if (item.failure) {
        TRY(set_action_state(context.db(), item.action_id, ActionState::Fallida,
                             item.failure->text()));
      } else {
        TRY(set_action_state(context.db(), item.action_id, ActionState::Hecha));
      }
    }
    TRY(tx.commit());
    return {};
  }();
  for (auto& item : batch) {
    if (!outcomes) {
      results[item.index] = fail(outcomes.error());
    } else if (item.failure) {
      results[item.index] = fail(std::move(*item.failure));
    } else {
      results[item.index] = MovedItem{item.action_id, std::move(item.destination), std::nullopt};
    }
  }
}

}  // namespace

std::vector<Result<MovedItem>> move_many_items(TrashContext& context, std::int64_t run_id,
                                               std::span<const MoveRequest> requests) {
  std::vector<Result<MovedItem>> results(requests.size(), MovedItem{});
  std::vector<Moving> batch;
  batch.reserve(kTrashBatchSize);
  // Folders made for this batch: many requests share a destination folder.
  std::vector<std::string> folders_made;
  auto flush = [&] {
    if (!batch.empty()) move_batch(context, run_id, requests, batch, results);
    batch.clear();
    folders_made.clear();
  };
  for (std::size_t index = 0; index < requests.size(); ++index) {
    const MoveRequest& request = requests[index];
    auto name = winpath::file_name(request.source);
    if (!name) {
      results[index] = fail(CoreError::invalid(std::string(kErrorNoName)));
      continue;
    }
    auto source_components = winpath::lowercase_components(request.source);
    // An item that is, holds or lies in one of the batch (at either end) is looked at only
    // after the batch has moved, as it would be one by one.
    for (const auto& other : batch) {
      if (overlaps(source_components, other.source_components) ||
          overlaps(source_components, other.destination_components)) {
        flush();
        break;
      }
    }
    if (auto guarded = guard_path(context, request.source, GuardMode::Act); !guarded) {
      results[index] = fail(guarded.error());
      continue;
    }
    std::string wanted = winpath::join(request.destination_folder, *name);
    if (auto guarded = guard_path(context, wanted, GuardMode::Act); !guarded) {
      results[index] = fail(guarded.error());
      continue;
    }
    auto stat = fs().stat(request.source, platform::Follow::NoLinks);
    if (!stat) {
      results[index] = fail(CoreError::not_found(path_text(request.source)));
      continue;
    }
    const bool made = std::any_of(folders_made.begin(), folders_made.end(), [&](const auto& f) {
      return winpath::same_path(f, request.destination_folder);
    });
    if (!made) {
      if (auto created = create_folder_with_parents(request.destination_folder); !created) {
        results[index] = fail(io(created.error()));
        continue;
      }
      folders_made.push_back(request.destination_folder);
    }
    std::string destination = unique_target_path(request.destination_folder, *name);
    auto destination_components = winpath::lowercase_components(destination);
    // The free name is free on the disk; another of the batch may have chosen it already.
    const bool taken = std::any_of(batch.begin(), batch.end(), [&](const Moving& other) {
      return overlaps(destination_components, other.destination_components) ||
             overlaps(destination_components, other.source_components);
    });
    if (taken) {
      flush();
      destination = unique_target_path(request.destination_folder, *name);
      destination_components = winpath::lowercase_components(destination);
    }
    Moving item;
    item.index = index;
    item.source = request.source;
    item.destination = std::move(destination);
    item.source_components = std::move(source_components);
    item.destination_components = std::move(destination_components);
    item.is_folder = is_real_folder(*stat);
    // A file's own size is in the stat just read; only a folder is walked.
    item.size = static_cast<std::int64_t>(item.is_folder ? path_size(request.source) : stat->size);
    batch.push_back(std::move(item));
    if (batch.size() == kTrashBatchSize) flush();
  }
  flush();
  return results;
}

Result<std::int64_t> link_file(TrashContext& context, std::int64_t run_id, std::string_view photo,
                               std::string_view link, std::string_view motive) {
  TRY(guard_path(context, photo, GuardMode::Link));
  TRY(guard_path(context, link, GuardMode::Link));
  if (fs().stat(link, platform::Follow::Links)) {
    return fail(CoreError::invalid(fmt::format(kErrorAlreadyExists, path_text(link))));
  }
  auto photo_stat = fs().stat(photo, platform::Follow::Links);
  if (!photo_stat) return fail(CoreError::not_found(path_text(photo)));
  std::int64_t action_id =
      TRY(insert_pending_action(context, run_id, ActionKind::Enlazar, photo, link, false,
                                static_cast<std::int64_t>(photo_stat->size), motive, std::nullopt));
  if (auto linked = fs().create_hard_link(link, photo); !linked) {
    return fail(fail_action(context, action_id, io(linked.error())));
  }
  TRY(set_action_state(context.db(), action_id, ActionState::Hecha));
  return action_id;
}

Result<std::int64_t> unlink_file(TrashContext& context, std::int64_t run_id, std::string_view link,
                                 std::optional<std::string_view> photo, std::string_view motive,
                                 std::optional<std::int64_t> undoes) {
  TRY(guard_path(context, link, GuardMode::Link));
  auto info = paths::file_information(link);
  if (!info) return fail(CoreError::not_found(path_text(link)));
  if (info->link_count <= 1) {
    return fail(CoreError::invalid(fmt::format(kErrorLastName, path_text(link))));
  }
  if (photo) {
    auto photo_id = paths::file_identity(*photo);
    auto link_id = paths::file_identity(link);
    bool differs = photo_id.has_value() != link_id.has_value() ||
                   (photo_id && link_id && *photo_id != *link_id);
    if (differs) {
      return fail(
          CoreError::invalid(fmt::format(kErrorNotLinkTo, path_text(link), path_text(*photo))));
    }
  }
  auto link_stat = fs().stat(link, platform::Follow::Links);
  std::int64_t size = link_stat ? static_cast<std::int64_t>(link_stat->size) : 0;
  std::int64_t action_id = TRY(insert_pending_action(context, run_id, ActionKind::QuitarEnlace,
                                                     link, photo, false, size, motive, undoes));
  if (auto removed = fs().delete_file(link); !removed) {
    return fail(fail_action(context, action_id, io(removed.error())));
  }
  return action_id;
}

Result<std::optional<FreedTemporary>> delete_temporary_files(TrashContext& context,
                                                             std::int64_t run_id,
                                                             std::string_view path,
                                                             std::string_view motive) {
  TRY(guard_path(context, path, GuardMode::DeleteNow));
  auto stat = fs().stat(path, platform::Follow::NoLinks);
  if (!stat) return fail(CoreError::not_found(path_text(path)));
  bool folder = is_real_folder(*stat);
  if (!folder && file_in_use(context, path)) {
    return std::optional<FreedTemporary>{};  // in use: left for another day, no trace
  }
  std::uint64_t before = path_size(path);
  std::int64_t action_id =
      TRY(insert_pending_action(context, run_id, ActionKind::BorrarTemporal, path, std::nullopt,
                                folder, static_cast<std::int64_t>(before), motive, std::nullopt));
  // With administrator rights every removal goes through the folders held from the checked one
  // down: a junction put in place of a folder meanwhile would carry the deletes elsewhere.
  TreeRemoval done;
  if (context.elevated) {
    done = remove_tree_best_effort_no_follow(path);
  } else if (folder) {
    done = remove_tree_counted(path);
  } else {
    (fs().delete_file(path) ? done.removed : done.left) += 1;
  }
  const std::uint64_t left = done.left;
  std::uint64_t freed = before;
  if (fs().stat(path, platform::Follow::NoLinks)) {
    std::uint64_t now = path_size(path);
    freed = now > before ? 0 : before - now;
  }
  auto& db = context.db();
  // An item that was wholly in use leaves no trace; one that lost anything keeps its row, also
  // when what went held no bytes.
  if (left > 0 && done.removed == 0 && freed == 0) {
    auto stmt = TRY(db.prepare("DELETE FROM acciones WHERE id = ?1"));
    TRY(stmt.bind(1, action_id));
    TRY(stmt.run());
    return std::optional<FreedTemporary>{};
  }
  std::string final_motive =
      left > 0 ? fmt::format(kMotiveLeftInUse, motive, left) : std::string(motive);
  auto stmt = TRY(
      db.prepare("UPDATE acciones SET estado = 'hecha', tamano = ?1, motivo = ?2 WHERE id = ?3"));
  TRY(stmt.bind(1, static_cast<std::int64_t>(freed)));
  TRY(stmt.bind(2, final_motive));
  TRY(stmt.bind(3, action_id));
  TRY(stmt.run());
  return std::optional<FreedTemporary>(FreedTemporary{action_id, freed});
}

Result<std::int64_t> delete_temporary_item(TrashContext& context, std::int64_t run_id,
                                           std::string_view path, std::string_view motive) {
  TRY(guard_path(context, path, GuardMode::DeleteNow));
  auto stat = fs().stat(path, platform::Follow::NoLinks);
  if (!stat) return fail(CoreError::not_found(path_text(path)));
  std::int64_t action_id = TRY(insert_pending_action(
      context, run_id, ActionKind::BorrarTemporal, path, std::nullopt, is_real_folder(*stat),
      static_cast<std::int64_t>(path_size(path)), motive, std::nullopt));
  // With administrator rights nothing on the way may be followed: a link swapped in after the
  // guard's look would carry the delete elsewhere.
  auto removed = context.elevated ? fs().remove_tree_no_follow(path) : remove_path(path);
  if (!removed) return fail(fail_action(context, action_id, io(removed.error())));
  TRY(set_action_state(context.db(), action_id, ActionState::Hecha));
  return action_id;
}

Result<void> set_file_times_guarded(TrashContext& context, std::string_view path,
                                    platform::FileTime modified) {
  TRY(guard_path(context, path, GuardMode::Act));
  // Through a handle open for writing: a file that another program holds without sharing it
  // fails to open, instead of changing under that program.
  auto file = fs().open(
      path, platform::OpenOptions{platform::Access::Write, platform::Disposition::OpenExisting,
                                  platform::Share::ReadWrite});
  if (!file) return fail(io(file.error()));
  if (auto set = (*file)->set_times(std::nullopt, std::nullopt, modified); !set) {
    return fail(io(set.error()));
  }
  return {};
}

Result<void> remove_empty_folder_guarded(TrashContext& context, std::string_view folder) {
  TRY(guard_path(context, folder, GuardMode::Act));
  try_remove_empty_folder(folder);
  return {};
}

Result<void> rename_guarded(TrashContext& context, std::string_view source,
                            std::string_view destination) {
  TRY(guard_path(context, source, GuardMode::Act));
  TRY(guard_path(context, destination, GuardMode::Act));
  if (auto renamed = rename_no_replace(source, destination); !renamed) {
    return fail(io(renamed.error()));
  }
  return {};
}

void remove_empty_folders_upward(TrashContext& context, std::span<const std::string> stop_roots,
                                 std::span<const std::string> folders,
                                 std::span<const std::string> keep_names) {
  std::vector<std::string> sorted(folders.begin(), folders.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (const auto& start : sorted) {
    std::string current = start;
    for (;;) {
      bool below_root = std::any_of(stop_roots.begin(), stop_roots.end(), [&](const auto& root) {
        return winpath::is_strictly_inside(current, root);
      });
      if (!below_root) break;
      auto name = winpath::file_name(current);
      if (!name) break;
      std::string lower = text::to_lower(*name);
      if (std::find(keep_names.begin(), keep_names.end(), lower) != keep_names.end()) break;
      if (check_path_safe(context, current, GuardMode::Act)) break;
      auto entries = fs().list(current);
      if (!entries) break;
      bool only_desktop_ini = std::all_of(entries->begin(), entries->end(), [](const auto& e) {
        return !e.stat.is_directory() && text::to_lower(e.name) == "desktop.ini";
      });
      if (!only_desktop_ini) break;
      for (const auto& e : *entries) (void)fs().delete_file(winpath::join(current, e.name));
      if (!fs().remove_directory(current)) break;
      auto parent = winpath::parent(current);
      if (!parent) break;
      current = std::move(*parent);
    }
  }
}

bool CheckedTrashLevels::contains(std::string_view level) const {
  return std::find(levels_.begin(), levels_.end(), level) != levels_.end();
}

void CheckedTrashLevels::add(std::string level) { levels_.push_back(std::move(level)); }

Result<void> is_inside_trash(const TrashContext& context, std::string_view path) {
  CheckedTrashLevels none;
  return is_inside_trash(context, path, none);
}

Result<void> is_inside_trash(const TrashContext& context, std::string_view path,
                             CheckedTrashLevels& checked) {
  auto refuse = [] { return fail(CoreError::invalid(std::string(kErrorNotInTrash))); };
  if (!winpath::is_absolute(path) || winpath::has_dot_component(path)) return refuse();
  // The names compared below must be the names Windows reads: "C:\.quib\papelera\..." and
  // "C:\.quib\papelera\ " have four of them as written, but name the trash folder itself.
  if (paths::windows_form_reason(path)) return refuse();
  auto components = winpath::lowercase_components(path);
  // Strictly below an action folder <trash>\<action id>, whose name is the id in decimal.
  // The origin record beside an item is no item of its own.
  auto below_action_folder = [&](std::size_t trash_size) {
    if (components.size() < trash_size + 2) return false;
    const std::string& id = components[trash_size];
    return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           components[trash_size + 1] != kOriginRecordName;
  };
  bool inside = winpath::drive_letter(path) && components.size() >= 3 && components[1] == ".quib" &&
                components[2] == "papelera" && below_action_folder(3);
  if (!inside) {
    // The local trash holds one folder per drive letter, with the action folders inside it.
    struct OtherTrash {
      std::string_view folder;
      std::size_t levels;
    };
    std::vector<OtherTrash> others = {{context.local_trash, 1}};
    for (const auto& entry : context.folder_trashes) others.push_back({entry.trash_folder, 0});
    if (context.trash_redirect) others.push_back({context.trash_redirect->target, 0});
    inside = std::any_of(others.begin(), others.end(), [&](const OtherTrash& other) {
      auto folder = winpath::lowercase_components(other.folder);
      return !folder.empty() && winpath::components_start_with(components, folder) &&
             below_action_folder(folder.size() + other.levels);
    });
  }
  if (!inside) return refuse();
  auto level = winpath::parent(path);
  // The first level is the entry's own action folder, read every time; the levels above it are
  // shared by the entries of one trash.
  // They count as checked only once the whole way up has passed.
  bool own_folder = true;
  std::vector<std::string> passed;
  while (level && winpath::lowercase_components(*level).size() > 1) {
    if (!own_folder && checked.contains(*level)) break;
    auto stat = fs().stat(*level, platform::Follow::NoLinks);
    if (stat && stat->is_reparse_point()) return refuse();
    if (!own_folder) passed.push_back(*level);
    own_folder = false;
    level = winpath::parent(*level);
  }
  for (auto& shared : passed) checked.add(std::move(shared));
  return {};
}

}  // namespace quib::trash
