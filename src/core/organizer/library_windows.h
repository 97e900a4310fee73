// Windows' view of the library: its kind folders and every folder below them carry a folder type
// (Pictures, Videos or Generic) in their desktop.ini, and the Captures known folder points at the
// library's screen recordings. Both are steps of the maintenance pass; every failure is dropped.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "core/trash/trash_context.h"

namespace quib::organizer {

// KNOWNFOLDERID of the Windows Captures folder, also its value name under User Shell Folders.
inline constexpr std::string_view kCapturesFolderId = "{EDC0FE71-98D8-4F4A-B920-C8DC133CB165}";

// Gives `folder` the line "FolderType=<type>" in its desktop.ini (UTF-16LE with the mark FF FE,
// CR LF line ends): an existing FolderType line is replaced in place, else the line ends an
// existing [ViewState] section, else [ViewState], Mode=, Vid= and the line are appended. After a
// write the file is hidden and system and the folder read-only. False when the line was already
// there (only the folder's read-only attribute is then made sure of); the disk error of a failed
// write (the file's read-only, hidden and system attributes may then be cleared).
Result<bool> write_folder_desktop_ini(std::string_view folder, std::string_view folder_type);

// Adds the attribute bits to the item's own attributes (a link's, not its target's). Failures,
// also a missing item, are ignored.
void add_file_attributes(std::string_view path, std::uint32_t bits);

// Labels <root>\Imágenes (Generic, the folders below Pictures), <root>\Álbumes (Pictures, and
// Pictures below) and <root>\Vídeos (Generic, Videos below), in that order. A missing kind folder
// is skipped; the kind folder itself may be a link, but links below it are neither labelled nor
// entered. Failures of single folders are ignored.
void label_library_folders(std::string_view root);

// Points the Captures known folder at <videos>\Grabaciones de pantalla unless the registry
// already names it (ASCII case ignored), and removes <videos>\Captures when it holds nothing but
// a desktop.ini. Does nothing at all when the screen recordings folder is missing. A refused
// change is ignored.
void redirect_captures_folder(std::string_view videos_folder, trash::TrashContext& context);

}  // namespace quib::organizer
