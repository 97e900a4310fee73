// Moving a program's data folder under the journal: the folder first gets its marker name
// ("{}.quib-moviendo"), then moves as one 'mover' action whose source is its former path, so that
// undo brings the data back under the folder's own name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/trash/file_ops.h"
#include "core/trash/trash_context.h"

namespace quib::trash {

// Renames the folder to its marker name beside it, never replacing (both guarded in Act); the
// marker path. Not journalled.
Result<std::string> mark_folder_moving(TrashContext& context, std::string_view folder);

// Moves `current` (normally the marker path) into `destination_folder` under the former path's
// name, or its first free numbered variant, as a 'mover' action with ruta_origen = `former`.
// Guards current, former and the destination name (Act); a failed move closes the action
// 'fallida' with the disk error. With a `step`, the data stays at `current` until the step has
// run on the copy (the junction at the former path), and is removed only then; a failed step
// removes the copy again and closes the action 'fallida' with the step's error, the data whole
// at `current`.
Result<MovedItem> move_program_data_folder(TrashContext& context, std::int64_t run_id,
                                           std::string_view current, std::string_view former,
                                           std::string_view destination_folder,
                                           std::string_view motive, const MoveStep& step = {});

}  // namespace quib::trash
