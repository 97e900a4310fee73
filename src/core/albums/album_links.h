// The albums of the library: folders below <root>\Álbumes whose photos and videos are hard links
// to files of <root>\Imágenes and <root>\Vídeos, so that an album costs no space; and the table
// albumes_enlaces, which maps each album file to the library file it is a link of.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "db/database.h"

namespace quib::albums {

inline constexpr std::string_view kErrorBadAlbumName = "«{}» no vale como nombre de álbum";
inline constexpr std::string_view kErrorAlbumExists = "Ya hay un álbum que se llama «{}»";

// One album as the overview lists it.
struct AlbumEntry {
  std::string name;
  std::string path;
  std::uint32_t files = 0;
  std::uint64_t bytes = 0;
  // The sizes of the album files that have exactly one name: what the album takes beyond the
  // library.
  std::uint64_t extra_bytes = 0;
  bool operator==(const AlbumEntry&) const = default;
};

// <root>\Álbumes.
std::string albums_root(std::string_view root);
// <root>\Imágenes and <root>\Vídeos.
std::string photos_root(std::string_view root);
std::string videos_root(std::string_view root);

// Whether the path lies below <root>\Imágenes or <root>\Vídeos (lower-cased components; the two
// folders themselves are not library files).
bool is_library_file(std::string_view root, std::string_view path);

// Whether <root>\Álbumes and <root>\Imágenes lie on different volumes, so that no hard link can
// join them. When both exist their volume serial numbers decide (links followed, so a junction
// to another drive counts as that drive); when either is missing, their drive prefixes do.
bool is_cross_drive(std::string_view root);

// Whether an album row may be kept: no ".." in either path, the album path strictly inside the
// root and no library file, the library path a library file. What an old albums list or the
// table says is acted on only within these bounds.
bool is_album_row_within(std::string_view root, std::string_view album_path,
                         std::string_view library_path);

// The photo and video files below the folder (by extension), in walk order: junctions and
// symbolic links are skipped, subfolders walked where they stand. Unreadable folders give
// nothing.
std::vector<std::string> list_album_files(std::string_view folder);
// The albums (real folders directly in <root>\Álbumes) with their counts, sorted by the
// lower-cased name's bytes. Never fails: what cannot be read is left out or counted 0.
std::vector<AlbumEntry> list_album_folders(std::string_view root);

// Creates <root>\Álbumes\<name trimmed> with its missing parents and answers its path. Refuses
// an invalid name (kErrorBadAlbumName, the name as given) and an existing album
// (kErrorAlbumExists, the trimmed name); a disk failure is the disk error.
Result<std::string> create_album_folder(std::string_view root, std::string_view name);

// Table albumes_enlaces. Each fails only with the database error.
db::SqlResult<std::optional<std::string>> album_link_of(db::Database& db,
                                                        std::string_view album_path);
// Records album → library, replacing the library path of an earlier row of that album path.
db::SqlResult<void> save_album_link(db::Database& db, std::string_view album_path,
                                    std::string_view library_path);
db::SqlResult<void> delete_album_link(db::Database& db, std::string_view album_path);
// Every row as (album path, library path), in the table's order.
db::SqlResult<std::vector<std::pair<std::string, std::string>>> collect_album_link_rows(
    db::Database& db);
// The rows within the root's bounds (is_album_row_within) whose album file is gone while their
// library file exists: what a rebuild would restore.
db::SqlResult<std::uint32_t> count_missing_album_links(db::Database& db, std::string_view root);

}  // namespace quib::albums
