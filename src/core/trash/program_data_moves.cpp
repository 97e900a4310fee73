// Program data moves: the marker rename and the journalled move of the marked folder.
#include "core/trash/program_data_moves.h"

#include "base/win_path.h"
#include "core/trash/allow_lists.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::trash {

using paths::GuardMode;

Result<std::string> mark_folder_moving(TrashContext& context, std::string_view folder) {
  TRY(guard_path(context, folder, GuardMode::Act));
  if (!winpath::file_name(folder)) return fail(CoreError::invalid(std::string(kErrorNoName)));
  std::string marker = moving_marker_path(folder);
  TRY(guard_path(context, marker, GuardMode::Act));
  if (auto renamed = rename_no_replace(folder, marker); !renamed) {
    return fail(CoreError(renamed.error()));
  }
  return marker;
}

Result<MovedItem> move_program_data_folder(TrashContext& context, std::int64_t run_id,
                                           std::string_view current, std::string_view former,
                                           std::string_view destination_folder,
                                           std::string_view motive, const MoveStep& step) {
  auto name = winpath::file_name(former);
  if (!name) return fail(CoreError::invalid(std::string(kErrorNoName)));
  TRY(guard_path(context, current, GuardMode::Act));
  TRY(guard_path(context, former, GuardMode::Act));
  TRY(guard_path(context, winpath::join(destination_folder, *name), GuardMode::Act));
  auto stat = os().files().stat(current, platform::Follow::NoLinks);
  if (!stat) return fail(CoreError::not_found(path_text(current)));
  if (auto created = create_folder_with_parents(destination_folder); !created) {
    return fail(CoreError(created.error()));
  }
  std::string destination = unique_target_path(destination_folder, *name);
  std::int64_t action_id = TRY(insert_pending_action(
      context, run_id, ActionKind::Mover, former, destination, is_real_folder(*stat),
      static_cast<std::int64_t>(path_size(current)), motive, std::nullopt));
  // The data was set aside under its marker before the copy: the marker waits, whole, until the
  // step is done.
  auto staged = stage_move(current, destination, SourceAside::AlreadyAside);
  if (!staged) return fail(fail_action(context, action_id, CoreError(staged.error().error)));
  if (step) {
    if (auto stepped = step(destination); !stepped) {
      (void)undo_move(*staged);
      return fail(fail_action(context, action_id, stepped.error()));
    }
  }
  // Once the copy is the data, what cannot be removed of the marker only repeats part of it; the
  // repair of half-finished moves removes it later.
  if (!finish_move(*staged)) remove_best_effort(*staged->aside);
  TRY(set_action_state(context.db(), action_id, ActionState::Hecha));
  return MovedItem{action_id, destination, std::nullopt};
}

}  // namespace quib::trash
