// Albums without extra space: the upkeep that turns every photo or video put into an album by
// hand into a hard link of a library file, and the one-time import of the previous storage
// system's albums list (albumes.txt) into albumes_enlaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/trash/journal.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::albums {

inline constexpr std::string_view kAlbumsImportedKey = "albumes_importados";
inline constexpr std::string_view kRunAlbumUpkeep = "Álbumes sin espacio extra";
inline constexpr std::string_view kReasonCopyInAlbum = "Copia en un álbum: ya está en la biblioteca";
inline constexpr std::string_view kReasonOlderInLibrary = "Versión anterior (editada en el álbum)";
inline constexpr std::string_view kReasonEditedInAlbum = "Versión editada en el álbum";
inline constexpr std::string_view kReasonOlderInAlbum =
    "Versión anterior en el álbum (editada en la biblioteca)";
inline constexpr std::string_view kReasonNewFromAlbum = "Foto nueva de un álbum, a su año ({})";
inline constexpr std::string_view kReasonAlbumLink = "Álbum sin espacio extra";
inline constexpr std::string_view kAlbumsOnOtherDrive =
    "{} está en otra unidad que tu biblioteca: ahí no se pueden crear enlaces duros, así que las "
    "fotos de los álbumes ocupan espacio dos veces.";

// The largest albums list read; a bigger file is left unread like a missing one.
inline constexpr std::uint64_t kMaxAlbumsFileBytes = 64ULL << 20;

// Whether the import has completed once (ajustes holds albumes_importados); a database error
// reads as false.
bool albums_imported(db::Database& db);

// Reads the albums list ("<album file> | <library file>" per line, paths relative to the root
// or full; comments, blank and malformed lines skipped) into albumes_enlaces, keeping only the
// pairs within the root's bounds (is_album_row_within), then stores albumes_importados with the
// time now. A file that cannot be read (missing, too big, not UTF-8) records nothing and answers
// 0 without the setting, so a later call tries again. Answers the pairs recorded; a database
// error ends it, the rows already written kept.
db::SqlResult<std::uint32_t> import_existing_albums(db::Database& db, std::string_view root,
                                                    std::string_view albums_file);

struct AlbumUpkeepResult {
  std::optional<std::int64_t> run_id;
  // The display text of each failed file, or the one text saying the albums are on another drive.
  std::vector<std::string> texts;
  std::uint32_t done = 0;
  std::uint32_t failed = 0;
  bool operator==(const AlbumUpkeepResult&) const = default;
};

// Turns every album file with one name that no other program holds open into a link: a copy of
// a library file is trashed and linked; an other version of the library's photo of that name and
// capture day keeps the newer one in the library and the older goes to the trash; any other file
// moves to <Imágenes or Vídeos>\<year> and is linked back. Each file's row is written before its
// link, so a link that fails is restored by a rebuild. Nothing to do gives an empty result with
// no run; albums on another volume give only kAlbumsOnOtherDrive and touch nothing. Fails only
// when the run cannot be opened or closed.
Result<AlbumUpkeepResult> maintain_albums(trash::TrashContext& context, db::Database& db,
                                          std::string_view root, trash::RunOrigin origin);

}  // namespace quib::albums
