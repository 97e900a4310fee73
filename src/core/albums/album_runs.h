// The journalled album runs (origin manual, no rule): adding library photos to an album as hard
// links, taking album files out, making lost album links again, and deleting a photo from the
// library and every album at once. Each item is guarded and journalled by the trash module's
// operations; a failed item is counted and the run goes on.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/trash/restore.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::albums {

inline constexpr std::string_view kRunAddToAlbum = "Añadir al álbum «{}»";
inline constexpr std::string_view kReasonAddedToAlbum = "Añadida al álbum «{}»";
inline constexpr std::string_view kRunRemoveFromAlbum = "Quitar fotos de un álbum";
inline constexpr std::string_view kReasonRemovedFromAlbum = "Quitada del álbum (sigue en su año)";
inline constexpr std::string_view kRunRebuildAlbums = "Rehacer los álbumes";
inline constexpr std::string_view kReasonAlbumRebuilt = "Álbum rehecho";
inline constexpr std::string_view kRunDeleteEverywhere = "Borrar una foto de todas partes";
inline constexpr std::string_view kReasonDeletedEverywhere = "Borrada de todas partes";

inline constexpr std::string_view kErrorAlbumsCrossDrive =
    "los álbumes están en otra unidad que tu biblioteca: ahí no se pueden crear enlaces duros";
inline constexpr std::string_view kErrorNotInLibrary =
    "{} no está en tu biblioteca (Imágenes o Vídeos)";
inline constexpr std::string_view kErrorNotAnAlbum = "{} no es un álbum de tu biblioteca";
inline constexpr std::string_view kErrorNotInAlbums = "{} no está en tus álbumes";
inline constexpr std::string_view kErrorNeitherLibraryNorAlbums =
    "{} no está en tu biblioteca ni en tus álbumes";

// Links each library photo into the album under its own name, or the first free "{} ({}){}"
// form, and records album file → photo. Refuses with no run when the albums lie on another
// volume than the library (kErrorAlbumsCrossDrive) or the album is not a real folder directly
// in <root>\Álbumes (kErrorNotAnAlbum, the path as given). A photo outside the library fails its
// item (kErrorNotInLibrary).
Result<trash::BulkResult> add_to_album(trash::TrashContext& context, db::Database& db,
                                       std::string_view root, std::string_view album,
                                       std::span<const std::string> photos);

// Deletes each album file's name, never its last one nor one that is no longer a link of its
// recorded (existing) library file, closes its action and drops its row. A file not strictly
// inside <root>\Álbumes fails its item (kErrorNotInAlbums), so a library name is never taken.
Result<trash::BulkResult> remove_from_album(trash::TrashContext& context, db::Database& db,
                                            std::string_view root,
                                            std::span<const std::string> files);

// Links again, from its library file, every recorded album file that is gone, for the rows
// within the context's library root (is_album_row_within); the guard (Link) is asked for the
// album path before its folder is made. A run is opened even when nothing is missing; the rows
// stay. A failed read of the rows fails before the run.
Result<trash::BulkResult> rebuild_albums(trash::TrashContext& context, db::Database& db);

// Deletes the photo from everywhere: every album name of it is unlinked and its library name
// goes to the trash, so its data ends in the trash once. The library name is the given file when
// it is a library file, else the recorded one when it is still the same file, else (while the
// file has more names than the albums show) the first name of it below Imágenes or Vídeos.
// Without one, the album names but the last are unlinked and the last goes to the trash.
// Refuses with no run a file that is neither a library file nor inside <root>\Álbumes
// (kErrorNeitherLibraryNorAlbums); a file whose identity cannot be read fails as not found and a
// database error ends it, both after closing the run.
Result<trash::BulkResult> delete_photo_everywhere(trash::TrashContext& context, db::Database& db,
                                                  std::string_view root, std::string_view file);

}  // namespace quib::albums
