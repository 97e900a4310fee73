// Album folders, album files and the album link rows.
#include "core/albums/album_links.h"

#include <algorithm>
#include <fmt/format.h>

#include "base/text.h"
#include "base/win_path.h"
#include "core/organizer/media_kinds.h"
#include "core/organizer/organize_plan.h"
#include "core/paths/guard.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "platform/platform.h"

namespace quib::albums {

namespace {

// Lists, creates and checks album folders below a library root, and keeps the albumes_enlaces
// table that ties an album file's path to its library file. The paths of the album, photo and
// video folders are derived from the root on each call. Listing reads only the disk, while the
// functions that find, save, delete and collect links use only the table.
// count_missing_album_links brings both together, filtering rows by path before it looks at the
// disk. Listing treats an unreadable folder as empty, whereas creation and database failures are
// returned.
platform::FileSystem& fs() { return os().files(); }

// The first lower-cased component (the drive or share prefix), empty when there is none.
std::string volume_text(std::string_view path) {
  auto components = winpath::lowercase_components(path);
  return components.empty() ? std::string() : components.front();
}

constexpr std::string_view kForbiddenNameChars = "\"*/:<>?\\|";

// 1 to 120 UTF-8 bytes, no final full stop, none of the nine characters Windows refuses in a
// name, no C0 or C1 control character.
bool is_valid_album_name(std::string_view name) {
  // The limit counts bytes, not letters: "ñ" takes two, so 60 of them fit and 61 do not.
  if (name.empty() || name.size() > 120 || name.back() == '.') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return false;
    if (kForbiddenNameChars.find(name[i]) != std::string_view::npos) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < name.size()) {
      // C2 85 is refused as a control character, while C2 A1, the letter "¡", passes. The index is
      // not advanced here; the second byte goes through the loop by itself and matches none of the
      // other tests.
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// Appends to out depth first, keeping only files whose extension gives a media kind other than
// "other". A folder that cannot be listed adds nothing and does not stop the walk.
void collect_album_files(std::string_view folder, std::vector<std::string>& out) {
  auto entries = fs().list(folder);
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    // Name surrogates, such as junctions and symbolic links, stand for another place. Skipping
    // them before the directory test keeps the recursion inside the album and out of loops.
    if (entry.stat.is_name_surrogate()) continue;
    const std::string path = winpath::join(folder, entry.name);
    if (entry.stat.is_directory()) {
      collect_album_files(path, out);
    } else if (organizer::media_kind_from_extension(path) != organizer::MediaKind::other) {
      out.push_back(path);
    }
  }
}

}  // namespace

std::string albums_root(std::string_view root) {
  return winpath::join(root, organizer::kAlbumsFolderName);
}
std::string photos_root(std::string_view root) {
  return winpath::join(root, organizer::kPhotoFolderName);
}
std::string videos_root(std::string_view root) {
  return winpath::join(root, organizer::kVideoFolderName);
}

// Judges by path alone, without asking whether the file exists. The photo and video folders
// themselves do not count, only what lies below them.
bool is_library_file(std::string_view root, std::string_view path) {
  return winpath::is_strictly_inside(path, photos_root(root)) ||
         winpath::is_strictly_inside(path, videos_root(root));
}

bool is_cross_drive(std::string_view root) {
  const std::string albums = albums_root(root);
  const std::string photos = photos_root(root);
  // The drive letters alone miss a folder that is a junction to another drive: the volumes
  // themselves decide whenever both folders are there to ask.
  auto albums_info = paths::file_information(albums);
  auto photos_info = paths::file_information(photos);
  if (albums_info && photos_info) return albums_info->volume_serial != photos_info->volume_serial;
  // Reached when either folder could not be queried, for instance before the albums folder exists.
  // Both texts then start from the same root, so for a root on D: the prefixes are equal and the
  // answer is false.
  return volume_text(albums) != volume_text(photos);
}

bool is_album_row_within(std::string_view root, std::string_view album_path,
                         std::string_view library_path) {
  // Components compare with ".." dropped, so a path that climbs must be refused by its text.
  if (winpath::has_dot_dot(album_path) || winpath::has_dot_dot(library_path)) return false;
  // The album path may be anywhere below the root except in the photo and video folders, so it
  // need not be under the albums folder. The library path must be in one of those two.
  return winpath::is_strictly_inside(album_path, root) && !is_library_file(root, album_path) &&
         is_library_file(root, library_path);
}

std::vector<std::string> list_album_files(std::string_view folder) {
  std::vector<std::string> out;
  collect_album_files(folder, out);
  return out;
}

std::vector<AlbumEntry> list_album_folders(std::string_view root) {
  const std::string albums = albums_root(root);
  std::vector<AlbumEntry> out;
  auto entries = fs().list(albums);
  if (!entries) return out;
  for (const platform::DirEntry& entry : *entries) {
    if (!trash::is_real_folder(entry.stat)) continue;
    AlbumEntry album;
    album.name = entry.name;
    album.path = winpath::join(albums, entry.name);
    for (const std::string& file : list_album_files(album.path)) {
      ++album.files;
      auto stat = fs().stat(file, platform::Follow::Links);
      // A file whose stat fails still counts in files but adds 0 bytes.
      const std::uint64_t size = stat ? stat->size : 0;
      album.bytes += size;
      auto info = paths::file_information(file);
      // A link count of 1 means no other hard link shares the data, so the file takes up space of
      // its own. A 3 MB file with two links adds 3 MB to bytes and nothing to extra_bytes; a
      // failed query adds nothing there either.
      if (info && info->link_count == 1) album.extra_bytes += size;
    }
    out.push_back(std::move(album));
  }
  std::vector<std::pair<std::string, AlbumEntry>> keyed;
  keyed.reserve(out.size());
  // The key is computed once per album instead of at each comparison. std::move is only a cast, so
  // to_lower still reads the intact name before the pair's construction moves the album.
  for (AlbumEntry& album : out) keyed.emplace_back(text::to_lower(album.name), std::move(album));
  // Byte order of the lower-cased names; a prefix sorts first, as std::string compares.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [key, album] : keyed) out.push_back(std::move(album));
  return out;
}

Result<std::string> create_album_folder(std::string_view root, std::string_view name) {
  // Trimming comes before validation, so "  Viaje " creates "Viaje" and a name of spaces alone
  // fails as empty. The bad-name error shows the text as given, the already-exists error the
  // trimmed one.
  const std::string trimmed = text::trim_unicode_whitespace(name);
  if (!is_valid_album_name(trimmed)) {
    return fail(CoreError::invalid(fmt::format(kErrorBadAlbumName, name)));
  }
  const std::string folder = winpath::join(albums_root(root), trimmed);
  // Whatever already has this path blocks the creation, a plain file as much as a folder.
  if (fs().stat(folder, platform::Follow::Links)) {
    return fail(CoreError::invalid(fmt::format(kErrorAlbumExists, trimmed)));
  }
  if (auto made = trash::create_folder_with_parents(folder); !made) {
    return fail(CoreError(made.error()));
  }
  return folder;
}

db::SqlResult<std::optional<std::string>> album_link_of(db::Database& db,
                                                        std::string_view album_path) {
  auto stmt =
      TRY(db.prepare("SELECT ruta_biblioteca FROM albumes_enlaces WHERE ruta_album = ?1"));
  // The path goes through path_text here just as in saving and deleting; the three must keep the
  // same conversion or lookups would miss saved rows.
  TRY(stmt.bind(1, trash::path_text(album_path)));
  // No row is a successful empty optional, distinct from a database error.
  if (!TRY(stmt.step())) return std::optional<std::string>{};
  return std::optional<std::string>{TRY(stmt.column_text(0))};
}

db::SqlResult<void> save_album_link(db::Database& db, std::string_view album_path,
                                    std::string_view library_path) {
  // ON CONFLICT needs a unique constraint on ruta_album. Saving the same album path again replaces
  // its library path instead of adding a second row.
  auto stmt = TRY(db.prepare(
      "INSERT INTO albumes_enlaces (ruta_album, ruta_biblioteca) VALUES (?1, ?2) "
      "ON CONFLICT (ruta_album) DO UPDATE SET ruta_biblioteca = excluded.ruta_biblioteca"));
  TRY(stmt.bind(1, trash::path_text(album_path)));
  TRY(stmt.bind(2, trash::path_text(library_path)));
  TRY(stmt.run());
  return {};
}

db::SqlResult<void> delete_album_link(db::Database& db, std::string_view album_path) {
  auto stmt = TRY(db.prepare("DELETE FROM albumes_enlaces WHERE ruta_album = ?1"));
  TRY(stmt.bind(1, trash::path_text(album_path)));
  TRY(stmt.run());
  return {};
}

// The query has no ORDER BY, so callers must not rely on the order of the rows.
db::SqlResult<std::vector<std::pair<std::string, std::string>>> collect_album_link_rows(
    db::Database& db) {
  auto stmt = TRY(db.prepare("SELECT ruta_album, ruta_biblioteca FROM albumes_enlaces"));
  std::vector<std::pair<std::string, std::string>> rows;
  while (TRY(stmt.step())) {
    rows.emplace_back(TRY(stmt.column_text(0)), TRY(stmt.column_text(1)));
  }
  return rows;
}

db::SqlResult<std::uint32_t> count_missing_album_links(db::Database& db, std::string_view root) {
  std::uint32_t missing = 0;
  for (const auto& [album, library] : TRY(collect_album_link_rows(db))) {
    if (!is_album_row_within(root, album, library)) continue;
    // Counts a link only when the album file is gone and its library file is still there. Of three
    // rows, one with both files, one lacking the album file and one lacking both, the result is 1.
    if (!fs().stat(album, platform::Follow::Links) && fs().stat(library, platform::Follow::Links)) {
      ++missing;
    }
  }
  return missing;
}

}  // namespace quib::albums
