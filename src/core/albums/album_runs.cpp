// The album runs. Every change goes through the journalled operations of the trash module,
// which guard both ends and write the action before the disk is touched.
#include "core/albums/album_runs.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "base/win_path.h"
#include "core/albums/album_links.h"
#include "core/organizer/file_walk.h"
#include "core/paths/guard.h"
#include "core/trash/file_ops.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::albums {

namespace {

platform::FileSystem& fs() { return os().files(); }

// The run's counts, keeping the first failure's display text.
class RunTally {
 public:
  explicit RunTally(std::int64_t run_id) { result_.run_id = run_id; }
  void count(const Result<void>& outcome) {
    if (outcome) {
      ++result_.done;
      return;
    }
    ++result_.failed;
    if (!result_.first_error) result_.first_error = outcome.error().text();
  }
  const trash::BulkResult& result() const { return result_; }

 private:
  trash::BulkResult result_;
};

Result<std::int64_t> open_album_run(const trash::TrashContext& context,
                                    std::string_view description) {
  return trash::start_run(context, trash::RunOrigin::Manual, std::nullopt, description);
}

// Closes the run and answers its counts.
Result<trash::BulkResult> close_album_run(const trash::TrashContext& context,
                                          const RunTally& tally) {
  TRY(trash::finish_run(context, tally.result().run_id));
  return tally.result();
}

// Strictly inside the folder, with no ".." that the component comparison would hide.
bool lies_below(std::string_view path, std::string_view folder) {
  return !winpath::has_dot_dot(path) && winpath::is_strictly_inside(path, folder);
}

// A real folder (no junction or symbolic link) directly inside <root>\Álbumes.
bool is_album_folder(std::string_view root, std::string_view folder) {
  if (winpath::has_dot_dot(folder)) return false;
  auto parent = winpath::parent(folder);
  if (!parent || !winpath::same_path(*parent, albums_root(root))) return false;
  auto stat = fs().stat(folder, platform::Follow::NoLinks);
  return stat && trash::is_real_folder(*stat);
}

bool same_identity(const OsResult<paths::FileIdentity>& identity,
                   const paths::FileIdentity& wanted) {
  return identity && *identity == wanted;
}

// Unlinks one album name of a photo, closes its action and drops its row.
Result<void> unlink_album_name(trash::TrashContext& context, db::Database& db,
                               std::int64_t run_id, std::string_view name,
                               std::optional<std::string_view> library, std::string_view reason) {
  const std::int64_t action =
      TRY(trash::unlink_file(context, run_id, name, library, reason, std::nullopt));
  TRY(trash::set_action_state(context.db(), action, trash::ActionState::Hecha));
  TRY(delete_album_link(db, name));
  return {};
}

// The first file below Imágenes, then Vídeos, that is the same file (links neither followed nor
// visited); sizes are compared before any file is opened.
std::optional<std::string> find_library_name(std::string_view root,
                                             const paths::FileIdentity& identity,
                                             std::uint64_t size) {
  std::optional<std::string> found;
  for (const std::string& folder : {photos_root(root), videos_root(root)}) {
    organizer::walk_files(
        folder, organizer::EntryOrder::Listing, [&](const std::string&) { return !found; },
        [&](const std::string& path, const platform::DirEntry& entry) {
          if (found || entry.stat.is_reparse_point() || entry.stat.size != size) return;
          if (same_identity(paths::file_identity(path), identity)) found = path;
        });
    if (found) break;
  }
  return found;
}

}  // namespace

Result<trash::BulkResult> add_to_album(trash::TrashContext& context, db::Database& db,
                                       std::string_view root, std::string_view album,
                                       std::span<const std::string> photos) {
  if (is_cross_drive(root)) return fail(CoreError::invalid(std::string(kErrorAlbumsCrossDrive)));
  // A folder elsewhere (the library's own year folder, above all) would get links that the
  // album upkeep and the overview never see.
  if (!is_album_folder(root, album)) {
    return fail(CoreError::invalid(fmt::format(kErrorNotAnAlbum, album)));
  }
  const std::string name = winpath::file_name(album).value_or(std::string(album));
  RunTally tally(TRY(open_album_run(context, fmt::format(kRunAddToAlbum, name))));
  const std::string reason = fmt::format(kReasonAddedToAlbum, name);
  for (const std::string& photo : photos) {
    tally.count([&]() -> Result<void> {
      if (!is_library_file(root, photo)) {
        return fail(CoreError::invalid(fmt::format(kErrorNotInLibrary, photo)));
      }
      const std::string target =
          trash::unique_target_path(album, winpath::file_name(photo).value_or(photo));
      TRY(trash::link_file(context, tally.result().run_id, photo, target, reason));
      TRY(save_album_link(db, target, photo));
      return {};
    }());
  }
  return close_album_run(context, tally);
}

Result<trash::BulkResult> remove_from_album(trash::TrashContext& context, db::Database& db,
                                            std::string_view root,
                                            std::span<const std::string> files) {
  RunTally tally(TRY(open_album_run(context, kRunRemoveFromAlbum)));
  const std::string albums = albums_root(root);
  for (const std::string& file : files) {
    tally.count([&]() -> Result<void> {
      // A library file with one album link also has two names: unlinking it would leave the
      // photo only in the album.
      if (!lies_below(file, albums)) {
        return fail(CoreError::invalid(fmt::format(kErrorNotInAlbums, file)));
      }
      std::optional<std::string> recorded = TRY(album_link_of(db, file));
      if (recorded && !fs().stat(*recorded, platform::Follow::Links)) recorded.reset();
      return unlink_album_name(context, db, tally.result().run_id, file, recorded,
                               kReasonRemovedFromAlbum);
    }());
  }
  return close_album_run(context, tally);
}

Result<trash::BulkResult> rebuild_albums(trash::TrashContext& context, db::Database& db) {
  const std::string root = context.library_root;
  std::vector<std::pair<std::string, std::string>> missing;
  for (auto& [album, library] : TRY(collect_album_link_rows(db))) {
    if (!is_album_row_within(root, album, library)) continue;
    if (fs().stat(album, platform::Follow::Links) || !fs().stat(library, platform::Follow::Links)) {
      continue;
    }
    missing.emplace_back(std::move(album), std::move(library));
  }
  RunTally tally(TRY(open_album_run(context, kRunRebuildAlbums)));
  for (const auto& [album, library] : missing) {
    tally.count([&]() -> Result<void> {
      // The folders are made before link_file guards the path: a refused place gets none.
      TRY(trash::guard_path(context, album, paths::GuardMode::Link));
      if (auto parent = winpath::parent(album)) {
        if (auto made = trash::create_folder_with_parents(*parent); !made) {
          return fail(CoreError(made.error()));
        }
      }
      TRY(trash::link_file(context, tally.result().run_id, library, album, kReasonAlbumRebuilt));
      return {};
    }());
  }
  return close_album_run(context, tally);
}

Result<trash::BulkResult> delete_photo_everywhere(trash::TrashContext& context, db::Database& db,
                                                  std::string_view root, std::string_view file) {
  const std::string albums = albums_root(root);
  const bool given_is_library = !winpath::has_dot_dot(file) && is_library_file(root, file);
  if (!given_is_library && !lies_below(file, albums)) {
    return fail(CoreError::invalid(fmt::format(kErrorNeitherLibraryNorAlbums, file)));
  }
  RunTally tally(TRY(open_album_run(context, kRunDeleteEverywhere)));
  const std::int64_t run = tally.result().run_id;
  auto info = paths::file_information(file);
  if (!info) {
    TRY(trash::finish_run(context, run));
    return fail(CoreError::not_found(trash::path_text(file)));
  }
  const paths::FileIdentity identity{info->volume_serial, info->file_index};

  std::optional<std::string> library;
  if (given_is_library) {
    library = std::string(file);
  } else {
    auto recorded = album_link_of(db, file);
    if (!recorded) {
      TRY(trash::finish_run(context, run));
      return fail(CoreError(recorded.error()));
    }
    if (*recorded && same_identity(paths::file_identity(**recorded), identity)) {
      library = **recorded;
    }
  }

  std::vector<std::string> names;
  for (std::string& album_file : list_album_files(albums)) {
    if (same_identity(paths::file_identity(album_file), identity)) {
      names.push_back(std::move(album_file));
    }
  }
  // Names beyond the albums' are the library's: trashing the last album name instead would
  // leave the photo in its year folder and report it deleted.
  if (!library && info->link_count > names.size()) {
    library = find_library_name(root, identity, info->size);
  }

  if (library) {
    for (const std::string& name : names) {
      tally.count(
          unlink_album_name(context, db, run, name, *library, kReasonDeletedEverywhere));
    }
    tally.count([&]() -> Result<void> {
      TRY(trash::send_to_trash(context, run, *library, kReasonDeletedEverywhere));
      return {};
    }());
  } else {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      if (i + 1 < names.size()) {
        tally.count(
            unlink_album_name(context, db, run, name, std::nullopt, kReasonDeletedEverywhere));
        continue;
      }
      tally.count([&]() -> Result<void> {
        TRY(trash::send_to_trash(context, run, name, kReasonDeletedEverywhere));
        TRY(delete_album_link(db, name));
        return {};
      }());
    }
  }
  return close_album_run(context, tally);
}

}  // namespace quib::albums
