// File primitives over the platform's file system. Every walk reads entries' own attributes, so
// junctions, mount points and symbolic links are handled as single entries and never followed.
#include "core/trash/file_primitives.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/text.h"
#include "base/win_path.h"
#include "core/hash/blake3_hash.h"
#include "core/paths/app_folders.h"
#include "core/paths/guard.h"
#include "core/trash/elevated_acts.h"
#include "platform/platform.h"

namespace quib::trash {
namespace {

constexpr std::string_view kFreeNameFormat = "{} ({}){}";
constexpr std::string_view kJunctionTempPrefix = ".tmp";
constexpr std::string_view kJunctionName = "enlace";
constexpr std::size_t kJunctionRandomChars = 6;
constexpr std::string_view kJunctionAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

platform::FileSystem& fs() { return os().files(); }

OsResult<platform::FileStat> own_stat(std::string_view path) {
  return fs().stat(path, platform::Follow::NoLinks);
}

bool exists_own(std::string_view path) { return own_stat(path).has_value(); }

// One removal call: a folder (empty, or a folder link itself) with RemoveDirectoryW, anything
// else with DeleteFileW; neither follows a link. Both refuse an item marked read-only, which a
// removal the program has decided on clears first and tries once more.
OsResult<void> remove_one(std::string_view path, const platform::FileStat& stat) {
  auto remove = [&] {
    return stat.is_directory() ? fs().remove_directory(path) : fs().delete_file(path);
  };
  auto removed = remove();
  if (removed || removed.error().code != win::kAccessDenied ||
      (stat.attributes & platform::attr::kReadOnly) == 0 || stat.is_name_surrogate()) {
    return removed;
  }
  if (!fs().set_attributes(path, without_read_only(stat.attributes))) return removed;
  return remove();
}

// Removes one entry that is not a real folder: a folder link with RemoveDirectoryW, anything else
// with DeleteFileW. Neither follows the link.
OsResult<void> remove_entry(std::string_view path, const platform::FileStat& stat) {
  return remove_one(path, stat);
}

// Removes a real folder's whole tree; the first failure stops it.
OsResult<void> remove_tree_strict(std::string_view folder, const platform::FileStat& stat) {
  auto entries = TRY(fs().list(folder));
  for (const auto& entry : entries) {
    std::string child = winpath::join(folder, entry.name);
    if (is_real_folder(entry.stat)) {
      TRY(remove_tree_strict(child, entry.stat));
    } else {
      TRY(remove_entry(child, entry.stat));
    }
  }
  return remove_one(folder, stat);
}

OsError own_error(std::uint32_t code, std::string_view text) {
  return OsError::own(code, std::string(text));
}

std::string temp_name_beside(std::string_view destination) {
  auto name = winpath::file_name(destination).value_or("");
  auto folder = winpath::parent(destination).value_or("");
  return winpath::join(folder, fmt::format(kTempNameFormat, name));
}

// Whether two paths name one item as Windows reads them (case, trailing dots and spaces, "." and
// ".." aside); true when either cannot be read so.
bool names_same_item(std::string_view a, std::string_view b) {
  auto first = winpath::read_as_win32(a);
  auto second = winpath::read_as_win32(b);
  if (!first || !second) return true;
  if (first->drive != second->drive || first->names.size() != second->names.size()) return false;
  for (std::size_t i = 0; i < first->names.size(); ++i) {
    if (winpath::component_to_lowercase(first->names[i]) !=
        winpath::component_to_lowercase(second->names[i])) {
      return false;
    }
  }
  return true;
}

bool is_missing(const OsError& error) {
  return error.code == win::kFileNotFound || error.code == win::kPathNotFound;
}

// Whether a copy keeps its source's creation time: a move does (the item stays the same item
// for whoever dates it by that time), a plain copy is a new file.
enum class Created { New, Kept };

// Gives the copy its source's creation time.
OsResult<void> keep_created(std::string_view source, std::string_view copy) {
  auto stat = TRY(own_stat(source));
  return fs().set_times(copy, stat.created, std::nullopt, std::nullopt);
}

OsResult<void> copy_file_verified(std::string_view source, std::string_view destination,
                                  Created created) {
  std::string temp = temp_name_beside(destination);
  remove_best_effort(temp);  // an old temporary copy is overwritten
  auto outcome = [&]() -> OsResult<void> {
    TRY(fs().copy_file(source, temp));
    if (created == Created::Kept) TRY(keep_created(source, temp));
    auto source_hash = TRY(hash::hash_file(source));
    auto copy_hash = TRY(hash::hash_file(temp));
    if (source_hash != copy_hash) return fail(own_error(kCodeCopyDiffers, kErrorCopyDiffers));
    return rename_no_replace(temp, destination);
  }();
  // A copy of a read-only file is read-only too.
  if (!outcome) remove_best_effort(temp);
  return outcome;
}

void measure_entries(std::string_view folder, std::uint64_t limit, TreeTotals& totals,
                     bool& stopped) {
  auto entries = fs().list(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    if (stopped || totals.files > limit) {
      stopped = true;
      return;
    }
    if (entry.stat.is_name_surrogate()) continue;
    if (entry.stat.is_directory()) {
      measure_entries(winpath::join(folder, entry.name), limit, totals, stopped);
    } else {
      totals.bytes += entry.stat.size;
      totals.files += 1;
    }
  }
}

// Copies what the source folder holds into the existing folder `destination`, in listing order:
// files as verified copies, folders made and filled the same way. The first failure stops it.
OsResult<void> copy_folder_contents(std::string_view source, std::string_view destination,
                                    Created created) {
  auto entries = TRY(fs().list(source));
  for (const auto& entry : entries) {
    std::string from = winpath::join(source, entry.name);
    std::string to = winpath::join(destination, entry.name);
    if (entry.stat.is_name_surrogate()) return fail(own_error(kCodeCopyHasLink, kErrorCopyHasLink));
    if (entry.stat.is_directory()) {
      TRY(fs().create_directory(to));
      if (created == Created::Kept)
        TRY(fs().set_times(to, entry.stat.created, std::nullopt, std::nullopt));
      TRY(copy_folder_contents(from, to, created));
    } else {
      TRY(copy_file_verified(from, to, created));
    }
  }
  return {};
}

OsResult<void> copy_tree(std::string_view source, std::string_view destination, Created created) {
  auto stat = TRY(own_stat(source));
  if (stat.is_name_surrogate()) return fail(own_error(kCodeCopyHasLink, kErrorCopyHasLink));
  if (!stat.is_directory()) return copy_file_verified(source, destination, created);

  // A folder is filled under its temporary name and renamed into place only when every file in
  // it was verified: a copy cut off half way (a crash, a failure whose clean-up failed too) can
  // then never be taken for a complete one.
  if (exists_own(destination)) return fail(own_error(kCodeTargetExists, kErrorTargetExists));
  std::string temp = temp_name_beside(destination);
  if (exists_own(temp)) (void)remove_path(temp);  // an old temporary copy is replaced
  TRY(fs().create_directory(temp));
  auto outcome = [&]() -> OsResult<void> {
    if (created == Created::Kept)
      TRY(fs().set_times(temp, stat.created, std::nullopt, std::nullopt));
    TRY(copy_folder_contents(source, temp, created));
    return rename_no_replace(temp, destination);
  }();
  if (!outcome) (void)remove_tree_best_effort(temp);
  return outcome;
}

// The files and bytes below a real folder, links skipped; any listing that fails fails it, so
// that an unreadable part never counts as empty.
OsResult<void> measure_tree_strict(std::string_view folder, TreeTotals& totals) {
  auto entries = TRY(fs().list(folder));
  for (const auto& entry : entries) {
    if (entry.stat.is_name_surrogate()) continue;
    if (entry.stat.is_directory()) {
      TRY(measure_tree_strict(winpath::join(folder, entry.name), totals));
    } else {
      totals.bytes += entry.stat.size;
      totals.files += 1;
    }
  }
  return {};
}

// What copy_covers knows of one path: its totals, nothing when it is missing, or the failure.
struct PlaceTotals {
  std::optional<platform::FileStat> stat;  // none when missing
  TreeTotals totals;
};

OsResult<PlaceTotals> place_totals(std::string_view path) {
  auto stat = own_stat(path);
  if (!stat) {
    if (is_missing(stat.error())) return PlaceTotals{};
    return fail(stat.error());
  }
  PlaceTotals place{*stat, {}};
  if (is_real_folder(*stat)) {
    TRY(measure_tree_strict(path, place.totals));
  } else {
    place.totals = TreeTotals{stat->size, 1};
  }
  return place;
}

}  // namespace

bool is_real_folder(const platform::FileStat& stat) {
  return stat.is_directory() && !stat.is_name_surrogate();
}

// SetFileAttributesW takes back the bits that remain after clearing read-only; the others
// describe the item itself.
std::uint32_t without_read_only(std::uint32_t attributes) {
  constexpr std::uint32_t kDescriptive =
      platform::attr::kDirectory | platform::attr::kReparsePoint | platform::attr::kNormal;
  std::uint32_t bits = attributes & ~(platform::attr::kReadOnly | kDescriptive);
  return bits == 0 ? platform::attr::kNormal : bits;
}

bool is_own_reparse_point(std::string_view path) {
  auto own = os().files().stat(path, platform::Follow::NoLinks);
  return own && own->is_reparse_point();
}

std::string unique_target_path(std::string_view folder, std::string_view name) {
  return winpath::join(folder, unique_entry_name(name, [&](std::string_view candidate) {
                         return exists_own(winpath::join(folder, candidate));
                       }));
}

std::string unique_entry_name(std::string_view name,
                              const std::function<bool(std::string_view)>& taken) {
  if (!taken(name)) return std::string(name);
  std::string stem(name);
  std::string ext;
  if (name != "..") {
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
      stem = std::string(name.substr(0, dot));
      ext = std::string(name.substr(dot));
    }
  }
  stem = text::replace_invalid_utf8(stem);
  ext = text::replace_invalid_utf8(ext);
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format(kFreeNameFormat, stem, n, ext);
    if (!taken(candidate)) return candidate;
  }
}

std::string unique_target_path(std::string_view path) {
  auto name = winpath::file_name(path);
  auto folder = winpath::parent(path);
  if (!name || !folder) return std::string(path);
  return unique_target_path(*folder, *name);
}

OsResult<void> copy_tree_verified(std::string_view source, std::string_view destination) {
  return copy_tree(source, destination, Created::New);
}

OsResult<void> rename_no_replace(std::string_view source, std::string_view destination) {
  return fs().rename(source, destination);
}

std::string moving_marker_path(std::string_view path) {
  auto name = winpath::file_name(path).value_or("");
  auto parent = winpath::parent(path).value_or("");
  return winpath::join(parent, fmt::format(kMovingMarkerFormat, name));
}

Result<StagedMove, MoveFailure> stage_move(std::string_view source, std::string_view destination,
                                           SourceAside how) {
  auto target_exists = [destination] {
    return fs().stat(destination, platform::Follow::Links).has_value();
  };
  auto exists_failure = [] {
    return MoveFailure{own_error(kCodeTargetExists, kErrorTargetExists), false};
  };
  // A rename that refuses to replace succeeds only where the destination does not exist, or is
  // the source itself under another spelling (which it then takes). So the destination is looked
  // at before the rename only for that spelling; otherwise the rename asks first, and a rename
  // that fails for whatever reason looks then: a destination that exists answers "el destino ya
  // existe" either way, and nothing is touched.
  const bool maybe_itself = names_same_item(source, destination);
  if (maybe_itself && target_exists()) return fail(exists_failure());
  StagedMove move{std::string(source), std::string(destination), std::nullopt, how};
  auto renamed = rename_no_replace(source, destination);
  if (renamed) return move;
  if (!maybe_itself && target_exists()) return fail(exists_failure());
  if (renamed.error().code != win::kNotSameDevice) return fail(MoveFailure{renamed.error(), false});

  if (auto copied = copy_tree(source, destination, Created::Kept); !copied) {
    return fail(MoveFailure{copied.error(), false});
  }
  if (how == SourceAside::AlreadyAside) {
    move.aside = std::string(source);
    return move;
  }
  // The source is set aside whole, by one rename on its own volume, before any of it goes: from
  // here on its name holds either all of it or nothing, never a part, and the marker tells
  // recovery where the rest waits. A program holding a file inside refuses the rename.
  std::string marker = moving_marker_path(source);
  if (auto aside = rename_no_replace(source, marker); !aside) {
    bool copy_left = !remove_path(destination);
    return fail(MoveFailure{aside.error(), copy_left});
  }
  move.aside = std::move(marker);
  return move;
}

OsResult<void> finish_move(const StagedMove& move) {
  if (!move.aside) return {};
  return remove_path(*move.aside);
}

OsResult<void> undo_move(const StagedMove& move) {
  if (!move.aside) return rename_no_replace(move.destination, move.source);
  // The source gets its name back before the copy goes, so that one of them is whole at every
  // moment.
  if (move.how == SourceAside::Rename) TRY(rename_no_replace(*move.aside, move.source));
  return remove_path(move.destination);
}

Result<bool, MoveFailure> move_path(std::string_view source, std::string_view destination) {
  auto move = TRY(stage_move(source, destination));
  if (!move.copied()) return false;
  auto finished = finish_move(move);
  if (finished) return true;
  // Nothing of the source gone yet (a file opened meanwhile refused the first removal): the move
  // is taken back and fails with nothing changed.
  if (copy_covers(*move.aside, destination) == Coverage::Covers) {
    if (rename_no_replace(*move.aside, source)) {
      bool copy_left = !remove_path(destination);
      return fail(MoveFailure{finished.error(), copy_left});
    }
  }
  // Part of it is gone, or it cannot take its name back: the verified copy is the item now, and
  // what stays aside only repeats part of it.
  remove_best_effort(*move.aside);
  return true;
}

// ".tmp" and six random letters or digits; a failed random source gives the error.
OsResult<std::string> junction_temp_name() {
  std::array<std::byte, kJunctionRandomChars> bytes{};
  TRY(os().random().fill(bytes));
  std::string name(kJunctionTempPrefix);
  for (std::byte b : bytes) {
    name += kJunctionAlphabet[static_cast<std::size_t>(b) % kJunctionAlphabet.size()];
  }
  return name;
}

// The junction is made away from the old path and renamed onto it: a rename either puts the
// finished junction there or leaves the path as it was.
Result<void> create_junction_in_place(std::string_view link, std::string_view target) {
  auto parent = winpath::parent(link);
  if (!parent || parent->empty()) return fail(CoreError::invalid(std::string(kErrorNoLinkFolder)));
  std::string temp_folder = winpath::join(*parent, TRY(junction_temp_name()));
  TRY(fs().create_directory(temp_folder));
  std::string junction = winpath::join(temp_folder, kJunctionName);
  OsResult<void> made = fs().create_junction(junction, target);
  if (made) made = fs().rename(junction, link);
  // Whatever happened, nothing may stay beside the old path: the junction itself when the
  // rename failed (removed as a link, never what it leads to), then the temporary folder.
  if (!made) (void)fs().remove_directory(junction);
  (void)fs().remove_directory(temp_folder);
  if (!made) return fail(CoreError(made.error()));
  return {};
}

Result<void> create_junction_in_place(platform::FolderHandle& folder, std::string_view name,
                                      std::string_view target) {
  const std::string temp_name = TRY(junction_temp_name());
  TRY(folder.create_folder(temp_name));
  OsResult<void> made = [&]() -> OsResult<void> {
    auto temp = TRY(folder.open_folder(temp_name));
    TRY(temp->create_junction(kJunctionName, target));
    auto renamed = temp->rename(kJunctionName, folder, name);
    // The junction itself when the rename failed: removed as a link, never what it leads to.
    if (!renamed) (void)temp->remove(kJunctionName);
    return renamed;
  }();
  (void)folder.remove(temp_name);
  if (!made) return fail(CoreError(made.error()));
  return {};
}

OsResult<void> create_folder_with_parents(std::string_view path) {
  if (auto stat = fs().stat(path, platform::Follow::Links); stat && stat->is_directory()) return {};
  auto created = fs().create_directory(path);
  if (created) return {};
  if (created.error().code == win::kPathNotFound || created.error().code == win::kFileNotFound) {
    auto parent = winpath::parent(path);
    if (!parent || *parent == path) return created;
    TRY(create_folder_with_parents(*parent));
    return fs().create_directory(path);
  }
  if (created.error().code == win::kAlreadyExists) {
    if (auto stat = fs().stat(path, platform::Follow::Links); stat && stat->is_directory()) {
      return {};
    }
  }
  return created;
}

OsResult<void> remove_path(std::string_view path) {
  auto stat = TRY(own_stat(path));
  if (is_real_folder(stat)) return remove_tree_strict(path, stat);
  return remove_entry(path, stat);
}

void remove_best_effort(std::string_view path) {
  auto stat = own_stat(path);
  if (!stat) return;
  if (is_real_folder(*stat)) {
    (void)remove_tree_best_effort(path);
  } else {
    (void)remove_entry(path, *stat);
  }
}

void try_remove_empty_folder(std::string_view path) { (void)fs().remove_directory(path); }

std::uint64_t remove_tree_best_effort(std::string_view folder) {
  return remove_tree_counted(folder).left;
}

TreeRemoval remove_tree_counted(std::string_view folder) {
  auto stat = own_stat(folder);
  // A link given as the tree goes as itself: listing it would list what it leads to.
  if (stat && stat->is_name_surrogate()) {
    return remove_entry(folder, *stat) ? TreeRemoval{1, 0, std::nullopt} : TreeRemoval{0, 1, std::nullopt};
  }
  TreeRemoval done;
  if (auto entries = fs().list(folder)) {
    for (const auto& entry : *entries) {
      std::string child = winpath::join(folder, entry.name);
      if (is_real_folder(entry.stat)) {
        done += remove_tree_counted(child);
      } else if (remove_entry(child, entry.stat)) {
        done.removed += 1;
      } else {
        done.left += 1;
      }
    }
  }
  if (done.left > 0) return done;
  auto removed = stat ? remove_one(folder, *stat) : fs().remove_directory(folder);
  (removed ? done.removed : done.left) += 1;
  return done;
}

std::uint64_t path_size(std::string_view path) {
  auto stat = own_stat(path);
  if (!stat) return 0;
  if (!is_real_folder(*stat)) return stat->size;
  auto entries = fs().list(path);
  if (!entries) return 0;
  std::uint64_t total = 0;
  for (const auto& entry : *entries) {
    if (is_real_folder(entry.stat)) {
      total += path_size(winpath::join(path, entry.name));
    } else {
      total += entry.stat.size;
    }
  }
  return total;
}

void measure_tree_limited(std::string_view folder, std::uint64_t limit, TreeTotals& totals) {
  // A link given as the tree is skipped like any link inside one.
  if (auto stat = own_stat(folder); stat && stat->is_name_surrogate()) return;
  bool stopped = false;
  measure_entries(folder, limit, totals, stopped);
}

Coverage copy_covers(std::string_view first, std::string_view second) {
  auto wanted = place_totals(second);
  if (!wanted) return Coverage::CannotTell;
  auto have = place_totals(first);
  if (!have) return Coverage::CannotTell;
  const TreeTotals& w = wanted->totals;
  const TreeTotals& h = have->totals;
  bool covers = false;
  if (!have->stat) {
    covers = w.files == 0 && w.bytes == 0;
  } else if (!is_real_folder(*have->stat)) {
    covers = w.files <= 1 && h.bytes >= w.bytes;
  } else {
    covers = h.files >= w.files && h.bytes >= w.bytes;
  }
  return covers ? Coverage::Covers : Coverage::DoesNotCover;
}

bool owned_by_system_accounts(std::string_view path) {
  auto item = pin_item(path);
  return item && owned_by_system_accounts(*item->folder, item->name);
}

ProgramFolders::ProgramFolders() {
  for (auto folder : {platform::KnownFolder::ProgramFiles, platform::KnownFolder::ProgramFilesX86,
                      platform::KnownFolder::ProgramData}) {
    auto found = paths::known_folder_path(folder);
    if (!found) continue;
    auto components = winpath::lowercase_components(*found);
    if (std::find(roots_.begin(), roots_.end(), components) == roots_.end()) {
      roots_.push_back(std::move(components));
    }
  }
}

bool ProgramFolders::contain(std::string_view path) const {
  return contain(winpath::lowercase_components(path));
}

bool ProgramFolders::contain(std::span<const std::string> components) const {
  return std::any_of(roots_.begin(), roots_.end(), [&](const auto& root) {
    return components.size() > root.size() && winpath::components_start_with(components, root);
  });
}

bool in_program_folders(std::string_view path) { return ProgramFolders().contain(path); }

}  // namespace quib::trash
