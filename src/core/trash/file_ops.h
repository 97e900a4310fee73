// The journalled file operations that other modules call: moving, hard-linking and unlinking,
// deleting temporary items at once, setting times, renaming, removing emptied folders, and the
// check that a stored path really lies in a trash folder. Each guards its paths first; the ones
// the history shows write their action as pending before touching the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "base/result.h"
#include "core/trash/elevated_acts.h"
#include "core/trash/trash_context.h"
#include "platform/files.h"

namespace quib::trash {

inline constexpr std::string_view kErrorAlreadyExists = "«{}» ya existe";
inline constexpr std::string_view kErrorNotLinkTo = "«{}» ya no es un enlace a «{}»";
inline constexpr std::string_view kErrorLastName =
    "«{}» ya no es un enlace: quitarlo borraría la foto";
inline constexpr std::string_view kErrorNotInTrash = "no está dentro de la papelera de Quib";
inline constexpr std::string_view kMotiveLeftInUse = "{} ({} en uso se dejaron para otro día)";
// What of a moved folder's old copy, set aside under its marker, could not be removed once the
// move was done (the marker's path, then the disk error's text).
inline constexpr std::string_view kErrorLeftAside =
    "No se pudo borrar del todo la carpeta antigua, apartada en «{}»: {}";

struct MovedItem {
  std::int64_t action_id = 0;
  std::string destination;  // the final path (a free numbered name when the name was taken)
  // A move that set its source aside after a copy: why part of it stayed there, when it did.
  std::optional<std::string> left_aside;
};

// The caller's own step of a move (a junction at the old path), done once the item stands at its
// final destination (given) and before the source that waits aside is removed.
using MoveStep = std::function<Result<void>(std::string_view destination)>;

// Moves a file or folder into `destination_folder` (created with its parents) under its own name
// or the first free numbered one, as a 'mover' action. `wanted_name`, when given, takes the place
// of the source's own name (a folder brought home under the name it had there, not the numbered
// one it got elsewhere). Refuses (nothing written) when the source has no name ("ruta sin
// nombre"), either end is refused by the guard (Act) or the source is missing. A failed move
// closes the action 'fallida' and returns the disk error.
Result<MovedItem> move_item(TrashContext& context, std::int64_t run_id, std::string_view source,
                            std::string_view destination_folder, std::string_view motive,
                            std::optional<std::string_view> wanted_name = std::nullopt);

// Where a move through held folders stands while its caller's step runs: the folder that held
// the source (its name there is free now, or holds the source until it is set aside) and the
// folder that holds the moved item, both held since their check.
struct HeldMovePlaces {
  platform::FolderHandle& source_folder;
  std::string_view source_name;
  platform::FolderHandle& destination_folder;
  std::string_view destination_name;
  std::string_view destination;  // the moved item's path, for links and texts only
};

// What the caller of a move through held folders does in the middle of it. (The action's record
// for the system account's recovery is written with the pending action itself, by the context's
// act recorder.)
struct HeldMoveSteps {
  // Once the item stands whole at its destination and before the source waiting aside goes; a
  // failure takes the move back as move_item's step does.
  std::function<Result<void>(const HeldMovePlaces& places)> after_move;
};

// move_item for a run with administrator rights, through folders held since their check: the
// source is the pinned item (its folder held without following links), `source` its path; the
// destination is the held folder `destination_folder` whose path is `destination_folder_path`.
// The guard (Act) is asked of both paths, the free name is chosen among the held folder's
// entries, the pending 'mover' action is written, and then the move (stage_move_held), the
// caller's steps and the removal of the source waiting aside (finish_move_held) go through the
// handles only: a link put in place of anything on the way is never followed, and a copy that
// meets one fails with kErrorCopyHasLink, taking nothing of what it leads to. A failed step takes
// the move back and closes the action 'fallida' with the step's error; when even that cannot be
// done, the action stays 'pendiente' for the recovery of interrupted actions. Once the step is
// done the action is 'hecha'; what of the source could not be removed then is in `left_aside`.
Result<MovedItem> move_item_held(TrashContext& context, std::int64_t run_id, PinnedItem& source,
                                 std::string_view source_path,
                                 platform::FolderHandle& destination_folder,
                                 std::string_view destination_folder_path, std::string_view motive,
                                 const HeldMoveSteps& steps);

struct MoveRequest {
  std::string source;
  std::string destination_folder;
  std::string motive;
};

// Moves each request as move_item does without a step or wanted name, and answers one result per
// request, in order, writing the journal per batch of at most kTrashBatchSize: one transaction
// with the pending 'mover' actions (destinations recorded) of the whole batch, then the moves,
// then one transaction with their outcomes. Every move has its action committed before it; when
// the intents cannot be committed nothing of the batch moves, and when the closing transaction
// fails the batch's actions stay pending for the recovery of interrupted actions and each moved
// item answers the database error. A request whose source or destination is, holds or lies in
// one of its batch, or whose free name another of the batch took, waits for the next batch, so
// the outcome is that of moving them one by one.
std::vector<Result<MovedItem>> move_many_items(TrashContext& context, std::int64_t run_id,
                                               std::span<const MoveRequest> requests);

// Creates the hard link `link` to `photo` as an 'enlazar' action (guard mode Link for both).
// An existing link path is refused with "«{}» ya existe"; a missing photo with NotFound.
Result<std::int64_t> link_file(TrashContext& context, std::int64_t run_id, std::string_view photo,
                               std::string_view link, std::string_view motive);

// Deletes the album link `link` as a 'quitar_enlace' action and returns its id, leaving the
// action pending for the caller to close. Refuses a file with one name left and, when `photo` is
// given, a link that is no longer the same file as the photo.
Result<std::int64_t> unlink_file(TrashContext& context, std::int64_t run_id, std::string_view link,
                                 std::optional<std::string_view> photo, std::string_view motive,
                                 std::optional<std::int64_t> undoes);

struct FreedTemporary {
  std::int64_t action_id = 0;
  std::uint64_t bytes = 0;
};
// Deletes a temporary file or folder tree at once (guard mode DeleteNow) as a 'borrar_temporal'
// action. A file in use, or a tree wholly in use, leaves no trace and gives nothing. Entries left
// in use are named in the motive ("{} ({} en uso se dejaron para otro día)").
Result<std::optional<FreedTemporary>> delete_temporary_files(TrashContext& context,
                                                             std::int64_t run_id,
                                                             std::string_view path,
                                                             std::string_view motive);

// Deletes an item entirely at once (guard mode DeleteNow) as a 'borrar_temporal' action, with the
// context elevated through the no-follow removal (a link on the way fails it); any
// failure closes the action 'fallida'.
Result<std::int64_t> delete_temporary_item(TrashContext& context, std::int64_t run_id,
                                           std::string_view path, std::string_view motive);

// Sets only the last-write time after the guard (Act) accepts the path. Not journalled.
Result<void> set_file_times_guarded(TrashContext& context, std::string_view path,
                                    platform::FileTime modified);

// Removes the folder when it is empty, after the guard (Act); a folder that stays is no error.
Result<void> remove_empty_folder_guarded(TrashContext& context, std::string_view folder);

// Renames without replacing after the guard (Act) accepts both paths.
Result<void> rename_guarded(TrashContext& context, std::string_view source,
                            std::string_view destination);

// Removes folders that became empty, walking up from each while it lies strictly inside a stop
// root, its lower-cased name is not in `keep_names` and the guard accepts it; a folder holding
// only desktop.ini files counts as empty. Nothing is journalled or reported.
void remove_empty_folders_upward(TrashContext& context, std::span<const std::string> stop_roots,
                                 std::span<const std::string> folders,
                                 std::span<const std::string> keep_names);
inline void remove_emptied_folders(TrashContext& context, std::span<const std::string> stop_roots,
                                   std::span<const std::string> folders,
                                   std::span<const std::string> keep_names) {
  remove_empty_folders_upward(context, stop_roots, folders, keep_names);
}

// Nothing when `path` lies strictly below an action folder of a trash, <trash>\<action id>\…,
// where the trash is <drive>\.quib\papelera, a drive's folder in the local trash, a folder trash
// or the redirection's target, is spelled as the guard accepts paths (windows_form_reason) and has
// no reparse point among its folders below the drive root; else Invalid "no está dentro de la
// papelera de Quib". A trash folder itself, or an action folder as a whole, is refused.
Result<void> is_inside_trash(const TrashContext& context, std::string_view path);

// The trash folders (and their parents) that is_inside_trash found to be no reparse point during
// one operation over many entries: the levels every entry shares, such as <drive>\.quib and its
// papelera, are then read once per operation instead of once per entry. Each entry's own action
// folder is read every time. Keep one only for the length of one operation.
class CheckedTrashLevels {
 public:
  bool contains(std::string_view level) const;
  void add(std::string level);

 private:
  std::vector<std::string> levels_;
};
// is_inside_trash that reads a shared level only when `checked` does not hold it yet.
Result<void> is_inside_trash(const TrashContext& context, std::string_view path,
                             CheckedTrashLevels& checked);

}  // namespace quib::trash
