// Acts with administrator rights through folders held open without following links, and the
// origin record of what such a run puts into the trash.
#include "core/trash/elevated_acts.h"

#include <fmt/format.h>

#include <cstddef>
#include <span>
#include <vector>

#include "base/win_path.h"
#include "core/hash/blake3_hash.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

using platform::FolderHandle;

// A path is at most 32,767 UTF-16 units, at most three bytes each in UTF-8.
constexpr std::size_t kMaxRecordBytes = 128 * 1024;

const platform::OpenOptions kReadShared{platform::Access::Read, platform::Disposition::OpenExisting,
                                        platform::Share::ReadWrite};

OsError own_error(std::uint32_t code, std::string_view text) {
  return OsError::own(code, std::string(text));
}

bool is_system_owner(std::string_view sid) {
  return sid == "S-1-5-32-544" || sid == "S-1-5-18" || sid.starts_with("S-1-5-80-");
}

OsResult<hash::Digest> hash_entry(FolderHandle& folder, std::string_view name) {
  auto file = TRY(folder.open_file(name, kReadShared));
  return hash::hash_handle(*file);
}

// Copies the entry `name` of `from` to the new entry `to_name` of `to`: a file compared with its
// source by BLAKE3, a folder entry by entry, each keeping its creation time, as a move keeps it;
// a link anywhere refuses the copy, also one put in place of a folder after its look (the folder
// then refuses to open).
OsResult<void> copy_entry(FolderHandle& from, std::string_view name, FolderHandle& to,
                          std::string_view to_name) {
  auto stat = TRY(from.stat(name));
  if (stat.is_name_surrogate()) return fail(own_error(kCodeCopyHasLink, kErrorCopyHasLink));
  if (!stat.is_directory()) {
    TRY(from.copy_file(name, to, to_name));
    TRY(to.set_entry_times(to_name, stat.created, std::nullopt, std::nullopt));
    auto source_hash = TRY(hash_entry(from, name));
    auto copy_hash = TRY(hash_entry(to, to_name));
    if (source_hash != copy_hash) return fail(own_error(kCodeCopyDiffers, kErrorCopyDiffers));
    return {};
  }
  TRY(to.create_folder(to_name));
  TRY(to.set_entry_times(to_name, stat.created, std::nullopt, std::nullopt));
  auto source = from.open_folder(name);
  if (!source) {
    if (source.error().code == win::kCantAccessFile) {
      return fail(own_error(kCodeCopyHasLink, kErrorCopyHasLink));
    }
    return fail(source.error());
  }
  auto target = TRY(to.open_folder(to_name));
  for (const auto& entry : TRY((*source)->list())) {
    TRY(copy_entry(**source, entry.name, *target, entry.name));
  }
  return {};
}

// The whole copy under the temporary name, renamed into place only once it is complete; what
// was written goes again on failure.
OsResult<void> copy_verified(FolderHandle& from, std::string_view name, FolderHandle& to,
                             std::string_view to_name) {
  std::string temp = fmt::format(kTempNameFormat, to_name);
  (void)to.remove(temp);  // an old temporary copy is replaced
  auto outcome = [&]() -> OsResult<void> {
    TRY(copy_entry(from, name, to, temp));
    return to.rename(temp, to, to_name);
  }();
  if (!outcome) (void)to.remove(temp);
  return outcome;
}

// Whether the entry and everything in it has an owner that `accepted` takes.
template <class Accepted>
bool owned_all_by(FolderHandle& folder, std::string_view name, const Accepted& accepted) {
  auto stat = folder.stat(name);
  if (!stat || stat->is_reparse_point()) return false;
  auto owner = folder.entry_owner_sid(name);
  if (!owner || !accepted(*owner)) return false;
  if (!stat->is_directory()) return true;
  auto inner = folder.open_folder(name);
  if (!inner) return false;
  auto entries = (*inner)->list();
  if (!entries) return false;
  for (const auto& entry : *entries) {
    if (!owned_all_by(**inner, entry.name, accepted)) return false;
  }
  return true;
}

bool is_gone(const OsError& error) {
  return error.code == win::kFileNotFound || error.code == win::kPathNotFound;
}

TreeRemoval one_left(OsError error) { return TreeRemoval{0, 1, std::move(error)}; }

// Removes the entry as one: a read-only file that refuses it loses the attribute, through the
// held folder, and is removed once more, as a removal the program decided on does by path.
OsResult<void> remove_one_held(FolderHandle& folder, std::string_view name,
                               const platform::FileStat& stat) {
  auto removed = folder.remove(name);
  if (removed || removed.error().code != win::kAccessDenied ||
      (stat.attributes & platform::attr::kReadOnly) == 0 || stat.is_name_surrogate()) {
    return removed;
  }
  if (!folder.set_entry_attributes(name, without_read_only(stat.attributes))) return removed;
  return folder.remove(name);
}

// The entry `name` of the held `folder`, removed as far as it can be.
TreeRemoval remove_entry_best_effort(FolderHandle& folder, std::string_view name) {
  auto stat = folder.stat(name);
  if (!stat) return is_gone(stat.error()) ? TreeRemoval{} : one_left(stat.error());
  TreeRemoval done;
  if (is_real_folder(*stat)) {
    // A folder that became a link since its look refuses to open; it then goes as itself below.
    if (auto inner = folder.open_folder(name)) {
      auto entries = (*inner)->list();
      if (entries) {
        for (const auto& entry : *entries) done += remove_entry_best_effort(**inner, entry.name);
      } else if (!done.first_error) {
        done.first_error = entries.error();
      }
      // Windows removes a folder only once no handle holds it.
      inner->reset();
      if (done.left > 0) return done;
    }
  }
  auto removed = remove_one_held(folder, name, *stat);
  if (removed) {
    done.removed += 1;
  } else if (!is_gone(removed.error())) {
    done += one_left(removed.error());
  }
  return done;
}

// The bytes of the entry: a file or link its own size, a real folder what its tree holds (links
// counted as their own size, never entered); what cannot be read counts nothing.
std::uint64_t held_size(FolderHandle& folder, std::string_view name,
                        const platform::FileStat& stat) {
  if (!is_real_folder(stat)) return stat.size;
  auto inner = folder.open_folder(name);
  if (!inner) return 0;
  auto entries = (*inner)->list();
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) total += held_size(**inner, entry.name, entry.stat);
  return total;
}

// Gives every entry below the held folder `folder` the descriptor, deepest first, each folder
// through its own handle once all it holds has it; links are left as they are and never
// entered.
OsResult<void> set_descriptors_below(FolderHandle& folder, std::string_view sddl) {
  for (const auto& entry : TRY(folder.list())) {
    if (entry.stat.is_name_surrogate()) continue;
    if (entry.stat.is_directory()) {
      auto inner = TRY(folder.open_folder(entry.name));
      TRY(set_descriptors_below(*inner, sddl));
      TRY(inner->set_security_descriptor(sddl));
    } else {
      TRY(folder.set_entry_security_descriptor(entry.name, sddl));
    }
  }
  return {};
}

}  // namespace

TreeRemoval remove_tree_best_effort_no_follow(std::string_view path) {
  auto item = pin_item(path);
  if (!item) return is_gone(item.error()) ? TreeRemoval{} : one_left(item.error());
  return remove_entry_best_effort(*item->folder, item->name);
}

TreeRemoval remove_entry_best_effort_held(FolderHandle& folder, std::string_view name) {
  return remove_entry_best_effort(folder, name);
}

std::uint64_t held_entry_size(FolderHandle& folder, std::string_view name) {
  auto stat = folder.stat(name);
  return stat ? held_size(folder, name, *stat) : 0;
}

OsResult<void> set_security_descriptor_tree_held(FolderHandle& folder, std::string_view name,
                                                 std::string_view sddl) {
  auto stat = TRY(folder.stat(name));
  if (stat.is_name_surrogate()) return fail(own_error(kCodeCopyHasLink, kErrorCopyHasLink));
  if (!stat.is_directory()) return folder.set_entry_security_descriptor(name, sddl);
  auto top = TRY(folder.open_folder(name));
  TRY(set_descriptors_below(*top, sddl));
  return top->set_security_descriptor(sddl);
}

std::string HeldStagedMove::marker_name() const {
  return fmt::format(kMovingMarkerFormat, name);
}

Result<HeldStagedMove, MoveFailure> stage_move_held(FolderHandle& from, std::string_view name,
                                                    FolderHandle& to, std::string_view to_name) {
  if (to.stat(to_name)) {
    return fail(MoveFailure{own_error(kCodeTargetExists, kErrorTargetExists), false});
  }
  HeldStagedMove move{from, std::string(name), to, std::string(to_name), false};
  auto renamed = from.rename(name, to, to_name);
  if (renamed) return move;
  if (renamed.error().code != win::kNotSameDevice) return fail(MoveFailure{renamed.error(), false});
  if (auto copied = copy_verified(from, name, to, to_name); !copied) {
    return fail(MoveFailure{copied.error(), false});
  }
  // The source is set aside whole by one rename in its own folder before any of it goes, under
  // the marker that recovery looks for, as a move by path sets it aside.
  if (auto aside = from.rename(name, from, move.marker_name()); !aside) {
    const bool copy_left = remove_entry_best_effort(to, to_name).left > 0;
    return fail(MoveFailure{aside.error(), copy_left});
  }
  move.copied = true;
  return move;
}

TreeRemoval finish_move_held(const HeldStagedMove& move) {
  if (!move.copied) return {};
  TreeRemoval removed = remove_entry_best_effort(move.from, move.marker_name());
  // What a first pass left (a file another program opened for a moment, an entry that changed
  // under it) is tried once more, from a new listing.
  if (removed.left > 0) removed = remove_entry_best_effort(move.from, move.marker_name());
  return removed;
}

OsResult<void> undo_move_held(const HeldStagedMove& move) {
  if (!move.copied) return move.to.rename(move.to_name, move.from, move.name);
  // The source gets its name back before the copy goes, so that one of them is whole at every
  // moment.
  TRY(move.from.rename(move.marker_name(), move.from, move.name));
  const TreeRemoval removed = remove_entry_best_effort(move.to, move.to_name);
  if (removed.left > 0 && removed.first_error) return fail(*removed.first_error);
  return {};
}

OsResult<PinnedItem> pin_item(std::string_view path) {
  auto folder = winpath::parent(path);
  auto name = winpath::file_name(path);
  if (!folder || folder->empty() || !name) {
    return fail(own_error(win::kInvalidName, kErrorNoName));
  }
  auto opened = TRY(os().files().open_folder_no_follow(*folder, platform::MissingFolders::Fail));
  TRY(opened->stat(*name));
  return PinnedItem{std::move(opened), std::move(*name)};
}

OsResult<std::unique_ptr<FolderHandle>> pin_folder_creating(std::string_view path) {
  return os().files().open_folder_no_follow(path, platform::MissingFolders::Create);
}

Result<bool, MoveFailure> move_pinned(PinnedItem& item, FolderHandle& to, std::string_view name) {
  if (to.stat(name)) {
    return fail(MoveFailure{own_error(kCodeTargetExists, kErrorTargetExists), false});
  }
  auto renamed = item.folder->rename(item.name, to, name);
  if (renamed) return false;
  if (renamed.error().code != win::kNotSameDevice) return fail(MoveFailure{renamed.error(), false});
  if (auto copied = copy_verified(*item.folder, item.name, to, name); !copied) {
    return fail(MoveFailure{copied.error(), false});
  }
  if (auto removed = item.folder->remove(item.name); !removed) {
    return fail(MoveFailure{removed.error(), true});
  }
  return true;
}

Result<bool, MoveFailure> move_into_trash_no_follow(std::string_view source,
                                                    std::string_view target) {
  auto no_move = [](const OsError& error) { return fail(MoveFailure{error, false}); };
  auto item = pin_item(source);
  if (!item) return no_move(item.error());
  auto folder_path = winpath::parent(target);
  auto name = winpath::file_name(target);
  if (!folder_path || !name) return no_move(own_error(win::kInvalidName, kErrorNoName));
  auto folder = pin_folder_creating(*folder_path);
  if (!folder) return no_move(folder.error());
  // The record comes first: an item that reaches the trash is never without it.
  {
    auto record = (*folder)->open_file(
        kOriginRecordName,
        platform::OpenOptions{platform::Access::Write, platform::Disposition::CreateNew,
                              platform::Share::None});
    if (!record) return no_move(record.error());
    auto written = [&]() -> OsResult<void> {
      TRY((*record)->write(std::as_bytes(std::span(source))));
      return (*record)->flush();
    }();
    if (!written) {
      record->reset();
      (void)(*folder)->remove(kOriginRecordName);
      return no_move(written.error());
    }
  }
  auto moved = move_pinned(*item, **folder, *name);
  if (!moved && !moved.error().source_left_after_copy) {
    (void)(*folder)->remove(kOriginRecordName);
  }
  return moved;
}

bool is_system_account_sid(std::string_view sid) { return is_system_owner(sid); }

bool owned_by_system_accounts(FolderHandle& folder, std::string_view name) {
  return owned_all_by(folder, name, [](std::string_view sid) { return is_system_owner(sid); });
}

bool owned_by_sid(FolderHandle& folder, std::string_view name, std::string_view sid) {
  return !sid.empty() &&
         owned_all_by(folder, name, [&](std::string_view owner) { return owner == sid; });
}


std::optional<std::string> read_origin_record(PinnedItem& item) {
  auto folder_owner = item.folder->owner_sid();
  if (!folder_owner || !is_system_owner(*folder_owner)) return std::nullopt;
  auto stat = item.folder->stat(kOriginRecordName);
  if (!stat || stat->is_reparse_point() || stat->is_directory()) return std::nullopt;
  auto file = item.folder->open_file(kOriginRecordName, kReadShared);
  if (!file) return std::nullopt;
  auto owner = (*file)->owner_sid();
  if (!owner || !is_system_owner(*owner)) return std::nullopt;
  std::string text;
  std::vector<std::byte> buffer(16 * 1024);
  for (;;) {
    auto n = (*file)->read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    if (text.size() > kMaxRecordBytes) return std::nullopt;
  }
  return text;
}

void remove_origin_record(std::string_view action_folder) {
  // Only elevated runs leave a record, so most action folders have none: a lookup by path tells
  // that at the cost of one resolution, before the folder is opened level by level without
  // following links to remove one that is there.
  auto record = os().files().stat(winpath::join(action_folder, kOriginRecordName),
                                  platform::Follow::NoLinks);
  if (!record && (record.error().code == win::kFileNotFound ||
                  record.error().code == win::kPathNotFound)) {
    return;
  }
  auto folder = os().files().open_folder_no_follow(action_folder, platform::MissingFolders::Fail);
  if (folder) (void)(*folder)->remove(kOriginRecordName);
}

void remove_emptied_action_folder(std::string_view action_folder) {
  if (os().files().remove_directory(action_folder)) return;
  remove_origin_record(action_folder);
  (void)os().files().remove_directory(action_folder);
}

}  // namespace quib::trash
