// The disk operations under the journal: free names beside taken ones, verified copies, renames
// that never replace, moves by rename or by verified copy and delete, tree removal and sizes.
// They know nothing of the database or the path guard; callers guard the paths and journal the
// action first. None of them descends into a junction, mount point or symbolic link.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

namespace quib::trash {

// The program's own error texts of the primitives (carried as operating-system errors).
inline constexpr std::string_view kErrorCopyHasLink =
    "contiene un acceso directo de carpeta (enlace o unión)";
inline constexpr std::string_view kErrorCopyDiffers = "la copia no es idéntica al original";
inline constexpr std::string_view kErrorTargetExists = "el destino ya existe";
// The name under which a copy is written beside its destination until it is verified.
inline constexpr std::string_view kTempNameFormat = ".{}.quib-tmp";
// The Windows codes under which those texts travel.
inline constexpr std::uint32_t kCodeCopyHasLink = 50;    // ERROR_NOT_SUPPORTED
inline constexpr std::uint32_t kCodeCopyDiffers = 23;    // ERROR_CRC
inline constexpr std::uint32_t kCodeTargetExists = 183;  // ERROR_ALREADY_EXISTS

// A folder that is not a junction, mount point or symbolic link.
bool is_real_folder(const platform::FileStat& stat);
// The attribute bits to set back on an item of these attributes so that it is no longer
// read-only (the bits that describe the item itself left out; none left is kNormal).
std::uint32_t without_read_only(std::uint32_t attributes);
// Whether the item's own attributes (a final link not followed) show a reparse point of any
// kind; false when they cannot be read.
bool is_own_reparse_point(std::string_view path);

// `folder` joined with `name` when nothing exists there; else the first free name
// "{stem} ({n}){.ext}" for n = 2, 3, … ("foto (2).jpg", "Carpeta (2)", "a.tar (2).gz",
// ".config (2)"). A broken link counts as taken.
std::string unique_target_path(std::string_view folder, std::string_view name);
// The same rule for a folder read through `taken`, which tells whether a name is in use: `name`
// itself when it is free, else the first free numbered name.
std::string unique_entry_name(std::string_view name,
                              const std::function<bool(std::string_view)>& taken);
// The same for a whole path: the path itself when free, else the first free name beside it.
std::string unique_target_path(std::string_view path);

// Copies a file or a folder tree to `destination`, which must not exist. The copy is built under
// ".{name}.quib-tmp" beside the destination: a file is compared with the source by BLAKE3, a
// folder is filled with verified copies of everything in it, and only then is the copy renamed
// into place, so that the destination name never holds a partial copy. A junction or symbolic
// link anywhere in the source refuses the copy with kErrorCopyHasLink; a differing copy fails with
// kErrorCopyDiffers. On failure nothing of the copy is left behind (as far as removal succeeds).
OsResult<void> copy_tree_verified(std::string_view source, std::string_view destination);

// MoveFileExW without flags: fails when the destination exists (183) or lies on another volume
// (17); the error is returned unchanged.
OsResult<void> rename_no_replace(std::string_view source, std::string_view destination);

// Why a move failed. `source_left_after_copy` is set when a verified copy stands at the
// destination while the source is still whole under its own name (the source could not be set
// aside, and the copy could not be removed again): both copies exist.
struct MoveFailure {
  OsError error;
  bool source_left_after_copy = false;
};

// The name under which a move across volumes keeps its source, on the source's own volume, once
// the copy is verified and until the move is finished or taken back: the source's name followed
// by ".quib-moviendo", beside it. Recovery of interrupted actions looks for it.
inline constexpr std::string_view kMovingMarkerFormat = "{}.quib-moviendo";
// The marker path beside `path`.
std::string moving_marker_path(std::string_view path);

// Who sets the source aside once a copy across volumes is verified.
enum class SourceAside {
  Rename,         // the move renames it to its marker
  AlreadyAside,   // the caller renamed it aside before (a program data move's marker)
};

// A move whose destination holds the moved item while the caller does its own step (a junction
// at the old path). After a rename on one volume nothing waits; after a copy across volumes the
// source waits set aside, whole, until finish_move removes it or undo_move takes the move back.
struct StagedMove {
  std::string source;
  std::string destination;
  std::optional<std::string> aside;  // where the source waits, after a copy
  SourceAside how = SourceAside::Rename;
  bool copied() const { return aside.has_value(); }
};

// The first half of move_path: fails with kErrorTargetExists when the destination exists (links
// followed) and touches nothing; renames on one volume; across volumes copies with
// copy_tree_verified (creation times kept), then (SourceAside::Rename) renames the source to its
// marker. When that rename fails the copy goes again and the source stays as it was.
Result<StagedMove, MoveFailure> stage_move(std::string_view source, std::string_view destination,
                                           SourceAside how = SourceAside::Rename);
// Removes the source waiting aside, clearing read-only attributes on the way; nothing after a
// rename. The first failure is returned; what could not be removed stays aside.
OsResult<void> finish_move(const StagedMove& move);
// Takes a staged move back: after a rename, renames the destination back; after a copy, gives
// the waiting source its name back (not for AlreadyAside: the caller names its marker) and then
// removes the copy. The first failure is returned.
OsResult<void> undo_move(const StagedMove& move);

// Moves `source` to `destination`: stage_move, then finish_move. On one volume a rename (false);
// across volumes a verified copy (true). When the source waiting aside cannot be removed while it
// still holds everything, the move is taken back and fails with nothing changed; once part of it
// is gone the copy is the item, the move counts as done and what stays aside goes as far as it
// can.
Result<bool, MoveFailure> move_path(std::string_view source, std::string_view destination);

inline constexpr std::string_view kErrorNoLinkFolder = "falta la carpeta del enlace";

// Makes `link` (which must not exist) a junction to the folder `target`: the junction is built
// as "enlace" inside a new temporary folder ".tmp" + 6 random characters beside `link`, then
// renamed onto `link`, so that the old path never holds anything half made. The temporary
// folder is removed on every path. Fails with Invalid kErrorNoLinkFolder when `link` has no
// parent folder, else with the disk error of the step that failed (nothing at `link` then).
// The target is never touched.
Result<void> create_junction_in_place(std::string_view link, std::string_view target);
// The same through the held folder that is to hold the junction as its entry `name`: the
// temporary folder is made, the junction built in it and renamed onto `name`, and the temporary
// folder removed, each through the handles, so that a link put on the way meanwhile leads none
// of it elsewhere.
Result<void> create_junction_in_place(platform::FolderHandle& folder, std::string_view name,
                                      std::string_view target);

// Creates the folder and every missing parent; an existing folder is fine. The first failure is
// returned.
OsResult<void> create_folder_with_parents(std::string_view path);

// Removes a real folder with its whole tree, anything else (a file, a link) as one entry, never
// following a link; a read-only item that refuses its removal loses the attribute and is removed
// again. The first failure stops it and is returned.
OsResult<void> remove_path(std::string_view path);

// Removes what can be removed of a real folder's tree (remove_tree_best_effort) or of anything
// else as one entry, never following a link; what stays is not reported.
void remove_best_effort(std::string_view path);

// RemoveDirectoryW; a folder that is not empty, missing or locked stays, silently.
void try_remove_empty_folder(std::string_view path);

// What a removal that goes on past what it cannot remove did: the entries it removed (files,
// links and folders, each one) and the entries that stayed.
struct TreeRemoval {
  std::uint64_t removed = 0;
  std::uint64_t left = 0;
  // Why the first entry that stayed could not be removed, where the removal kept it.
  std::optional<OsError> first_error;
  TreeRemoval& operator+=(const TreeRemoval& other) {
    removed += other.removed;
    left += other.left;
    if (!first_error) first_error = other.first_error;
    return *this;
  }
};

// Removes everything below `folder` that can be removed (links as entries) and then the folder
// itself when nothing is left. The number of entries that stayed: each file or link that could
// not be deleted counts one, an emptied folder that could not be removed counts one. A link given
// as `folder` is removed as itself (0 or 1), never what it leads to.
std::uint64_t remove_tree_best_effort(std::string_view folder);
// The same, also counting what it removed.
TreeRemoval remove_tree_counted(std::string_view folder);

// The size in bytes of a file or link itself, or of every entry below a real folder (links
// counted as their own size, never followed); 0 for what cannot be read.
std::uint64_t path_size(std::string_view path);

struct TreeTotals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};
inline constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

// Walks `folder` depth first and adds each file's listed size and count to `totals`; links are
// skipped (neither counted nor entered). Before each entry, once the file count is above `limit`,
// the walk stops at every depth. kNoLimit means no limit. A link given as `folder` adds nothing.
void measure_tree_limited(std::string_view folder, std::uint64_t limit, TreeTotals& totals);

// What comparing two places can tell. Only Covers may lead to deleting either of them.
enum class Coverage {
  Covers,        // the first holds at least as many files and bytes as the second
  DoesNotCover,  // both were read whole and the first holds less
  CannotTell,    // a listing or an attribute read failed: nothing is known
};

// Whether `first` holds at least what `second` holds (files and bytes; a path that is a file or a
// link counts as one file of its own size, links inside a folder are skipped, never followed): a
// missing first covers only an empty or missing second; a file covers at most one file of no more
// bytes. A missing path counts as empty; any other failure to read a path's attributes or to list
// a folder of either tree answers CannotTell.
Coverage copy_covers(std::string_view first, std::string_view second);

// Whether the item and everything in it belongs to the Administrators group (S-1-5-32-544), the
// local system account (S-1-5-18) or a service (S-1-5-80-…), read through folders opened without
// following links. Any reparse point, or anything that cannot be read, gives false.
bool owned_by_system_accounts(std::string_view path);

// Program Files, Program Files (x86) and ProgramData, as the PC's known folders name them, read
// once: a listing of many entries asks all of them of one value.
class ProgramFolders {
 public:
  ProgramFolders();
  // Whether the path lies strictly inside one of them.
  bool contain(std::string_view path) const;
  // The same for a path already split into lower-cased components.
  bool contain(std::span<const std::string> components) const;

 private:
  std::vector<std::vector<std::string>> roots_;  // lower-cased components, each folder once
};

// Whether the path lies strictly inside Program Files, Program Files (x86) or ProgramData.
bool in_program_folders(std::string_view path);

}  // namespace quib::trash
