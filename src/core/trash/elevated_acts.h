// The acts of a run with administrator rights on the user's files, and the origin record it
// leaves beside what it puts into the trash.
//
// Every folder on the way to a source or a target is opened without following links and held;
// what is about to move is checked through those handles and the act is done relative to them.
// So a junction put on either path refuses the act instead of leading it elsewhere, and another
// folder renamed into the place of a checked one is not what the act touches.
//
// The origin record is the one thing about a trash item that the unelevated user cannot change:
// a file ".quib" inside the action folder, written by the elevated run that made that folder, so
// that folder and record belong to the Administrators group (a system account), as the moved item
// does. Its text is the item's original path. No item can be named ".quib" (the guard refuses that
// name everywhere), so the record never meets an item of its name. Everything in the database is
// writable by the user; the record is how a run with administrator rights knows where an item
// really came from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/trash/file_primitives.h"
#include "platform/files.h"

namespace quib::trash {

inline constexpr std::string_view kOriginRecordName = ".quib";

// An item opened for an act with administrator rights: the folder that holds it, opened without
// following links and held, and the item's name in it.
struct PinnedItem {
  std::unique_ptr<platform::FolderHandle> folder;
  std::string name;
};

// Opens the folder of `path` without following links (1920 for a link on the way, 3 when a
// folder is missing) and finds the item there by its own attributes (2 when it is missing).
OsResult<PinnedItem> pin_item(std::string_view path);

// The folder `path`, opened without following links, each missing folder on the way created as
// it is reached (create_folder_with_parents for runs with administrator rights).
OsResult<std::unique_ptr<platform::FolderHandle>> pin_folder_creating(std::string_view path);

// move_path for a run with administrator rights: the pinned item becomes `name` in the pinned
// folder `to`; kErrorTargetExists when that name is taken. On one volume a rename (false).
// Across volumes a copy, written under ".{name}.quib-tmp" (a file compared with its source by
// BLAKE3, a folder filled entry by entry) and renamed into place, then the source removed (true);
// a link anywhere in the source refuses the copy with kErrorCopyHasLink. A failed copy removes
// what it wrote; a failed removal of the source leaves both copies and says so. Every step goes
// through the handles.
Result<bool, MoveFailure> move_pinned(PinnedItem& item, platform::FolderHandle& to,
                                      std::string_view name);

// remove_tree_best_effort for a run with administrator rights, through handles held from the
// checked folder down: the folder that holds `path` is opened from its drive's root without
// following links (a link on the way removes nothing and leaves the item, counted one), and each
// level below is opened through the one above it. A real folder is emptied entry by entry and
// then removed when nothing stayed in it; a file goes as one entry; a link (junction, mount point,
// symbolic link) goes as itself and is never entered, also one that took a checked folder's name
// meanwhile. What cannot be removed (in use, refused) is counted and passed over. An entry that
// vanished meanwhile counts neither way.
TreeRemoval remove_tree_best_effort_no_follow(std::string_view path);

// remove_tree_best_effort_no_follow for the entry `name` of a folder already held, clearing the
// read-only attribute of a file that refuses its removal for that reason; the first failure of
// what stayed is kept.
TreeRemoval remove_entry_best_effort_held(platform::FolderHandle& folder, std::string_view name);

// path_size of the entry `name` of the held folder, walked through handles: a file or link its
// own size, a real folder the sizes of what its tree holds (links never entered); what cannot be
// read counts 0.
std::uint64_t held_entry_size(platform::FolderHandle& folder, std::string_view name);

// Gives the entry `name` of the held folder, and for a real folder everything below it, the
// descriptor `sddl` through handles held from that folder down: every entry before the folder
// that holds it and the entry itself last, so that a folder keeps the protection it had until
// all it holds has the new one. Links below are left as they are and never entered; the entry
// itself being a link refuses it with kErrorCopyHasLink. The first failure stops it.
OsResult<void> set_security_descriptor_tree_held(platform::FolderHandle& folder,
                                                 std::string_view name, std::string_view sddl);

// A move through held folders whose destination holds the moved item while the caller does its
// own step: after a copy across volumes the source waits set aside, whole, under its marker name
// (kMovingMarkerFormat) in its own folder, until finish_move_held removes it or undo_move_held
// takes the move back. The folders are borrowed and must outlive it.
struct HeldStagedMove {
  platform::FolderHandle& from;
  std::string name;  // the source's name in `from`
  platform::FolderHandle& to;
  std::string to_name;  // the moved item's name in `to`
  bool copied = false;  // the source waits aside in `from` under marker_name()
  std::string marker_name() const;
};

// stage_move through held folders: kErrorTargetExists when `to_name` is taken (nothing touched);
// a rename on one volume; across volumes a copy as move_pinned makes it (links refused, creation
// times kept), then the source renamed to its marker in `from`. When that rename fails the copy
// goes again and the source stays as it was.
Result<HeldStagedMove, MoveFailure> stage_move_held(platform::FolderHandle& from,
                                                    std::string_view name,
                                                    platform::FolderHandle& to,
                                                    std::string_view to_name);
// Removes the source waiting aside as far as it can (remove_entry_best_effort_held: links go as
// themselves, never entered), in a second pass over what a first one left; nothing after a
// rename. What stayed.
TreeRemoval finish_move_held(const HeldStagedMove& move);
// Takes a staged move back: after a rename, renames the moved item back; after a copy, gives the
// waiting source its name back and then removes the copy. The first failure is returned.
OsResult<void> undo_move_held(const HeldStagedMove& move);

// The elevated form of sending `source` to `target` in the trash: the target's action folder is
// opened (made when missing) without following links, the origin record naming `source` is
// written into it, and then the item moves as move_pinned moves it. A failure before the item
// has left its place removes the record again.
Result<bool, MoveFailure> move_into_trash_no_follow(std::string_view source,
                                                    std::string_view target);

// Whether the SID is the Administrators group's (S-1-5-32-544), the local system account's
// (S-1-5-18) or a service's (S-1-5-80-…).
bool is_system_account_sid(std::string_view sid);

// Whether the entry and everything in it belongs to the Administrators group (S-1-5-32-544), the
// local system account (S-1-5-18) or a service (S-1-5-80-…), each owner read through handles. A
// reparse point, or anything that cannot be read, gives false.
bool owned_by_system_accounts(platform::FolderHandle& folder, std::string_view name);

// Whether the entry and everything in it belongs to the account `sid`, each owner read through
// handles. A reparse point, or anything that cannot be read, gives false.
bool owned_by_sid(platform::FolderHandle& folder, std::string_view name, std::string_view sid);

// The original path that the origin record beside the pinned item names: nothing unless the
// item's folder and the record (read through its open handle) belong to system accounts and the
// record is a plain file of at most 128 KiB.
std::optional<std::string> read_origin_record(PinnedItem& item);

// Removes the record from an action folder once its item has gone (no link followed; failures
// ignored), so that the emptied folder can go too.
void remove_origin_record(std::string_view action_folder);
// Removes an action folder whose item has gone, with the origin record in it if it holds one
// (failures ignored). Most folders hold nothing by then and go at the first attempt; only one
// that does not is looked into for a record.
void remove_emptied_action_folder(std::string_view action_folder);

}  // namespace quib::trash
