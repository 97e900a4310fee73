// The library root: the fixed folders that make up a library below it, the creation of the
// missing ones, the refusal of an unsuitable root, and the storing of the root in the profile.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/settings/library_folders.h"
#include "db/database.h"

namespace quib::wizard {

inline constexpr std::string_view kChooseWholeFolder = "Elige una carpeta completa.";
inline constexpr std::string_view kSystemOrProgramsFolder =
    "Esa carpeta es de Windows o de los programas. Elige una tuya.";
inline constexpr std::string_view kRootMissing = "{} no existe.";
inline constexpr std::string_view kPrepareFailed = "No se pudo preparar {}: {}.";

// The eleven folders of a library, relative to its root, every parent before its children:
// Imágenes, Imágenes\Capturas de pantalla, Imágenes\Sin fecha, Vídeos, Vídeos\Grabaciones de
// pantalla, Vídeos\Películas, Vídeos\Sin fecha, Álbumes, Descargas, Aplicaciones, Documentos.
const std::array<std::string_view, 11>& library_structure();
// The structure's folder that receives moved programs. Only administrators may change it, so it
// is made by the elevated program move, never by the user's library preparation or an import.
using settings::kApplicationsFolderName;

// Nothing when `root` may be a library root, else the text that says why not:
// kChooseWholeFolder for a path that is not absolute, holds "..", or has a spelling the path
// guard reads otherwise (a verbatim or device prefix, a reserved or 8.3 name, …: the guard would
// admit nothing below it); kSystemOrProgramsFolder for the system drive's Windows, Program Files
// (also x86) and ProgramData folders and anything below them, and for a path with an AppData,
// $Recycle.Bin or System Volume Information component on any drive, judged on the text as given
// and again on the path its links lead to (the final path of its deepest existing folder with the
// names below it), and for a path on an administrative share (a drive letter and "$", ADMIN$,
// IPC$); kRootMissing with the root as given when it is no existing folder. `system_drive` is
// the "C:" form. Reads only the disk's metadata of the root and its parents.
Result<void, std::string> check_library_root(std::string_view root, std::string_view system_drive);
// check_library_root without its last test: whether `root` could be a library root once it is
// made (a missing folder passes). The wizard's bridge folder, the import's target root and the
// paths an imported file names go through it too.
Result<void, std::string> check_library_root_form(std::string_view root,
                                                  std::string_view system_drive);

inline constexpr std::string_view kDriveMissing = "{} está en una unidad que no hay en este PC.";
inline constexpr std::string_view kFileInTheWay = "{} es un archivo, no una carpeta.";

// Nothing when `bridge` may be the watched iPhone bridge folder of a library at `root`: it passes
// check_library_root_form, lies on a drive letter of this PC that is present (kDriveMissing,
// also for a network path), outside the library's own folders (Imágenes, Vídeos, Álbumes,
// Aplicaciones; organizer::kAlreadyInLibrary with the bridge as given), and is no folder that
// organizer::input_folder_refusal refuses (its text). Reads only the disk's metadata of the
// bridge and its parents, and the drive list.
Result<void, std::string> check_bridge_folder(std::string_view bridge, std::string_view root,
                                              std::string_view system_drive);

// Nothing when the library's folders could be made below `root`: the nearest place that exists,
// `root` itself or a folder above it, is a folder (links followed). kDriveMissing with the root
// as given when nothing above it exists (a drive or share that is not there), kFileInTheWay
// with the path of a file that stands where a folder would be made. Any other failure to look
// is left to the creation, which tells it. Reads only the metadata of the root and its parents.
Result<void, std::string> check_structure_place(std::string_view root);

// Creates, in structure order, every structure folder below `root` that was no existing folder
// before any was created (each with its missing parents), except Aplicaciones, which only the
// elevated program move makes; the count created. The first failing
// creation ends it with that disk error; the folders created before it stay.
Result<std::uint32_t> create_library_structure(std::string_view root);

// Stores the root in perfil row 1 (creado_en now when the row is new; kept otherwise). Runs on
// the caller's connection, inside its transaction when there is one.
db::SqlResult<void> save_library_root(db::Database& db, std::string_view root);

// Makes `root` the library root: check_library_root, create_library_structure (a disk error
// becomes kPrepareFailed with the root as given and the error's text), then save_library_root
// (its failure as SQLite's message). The count of folders created. Nothing is written to the
// database before the structure is complete.
Result<std::uint32_t, std::string> prepare_library_root(db::Database& db, std::string_view root,
                                                        std::string_view system_drive);

}  // namespace quib::wizard
