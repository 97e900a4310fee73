// Where an input folder may lie: never a drive, the user's profile as a whole, Quib's trash, the
// library, another user's folders, or the folders of Windows and the programs, nor a folder above
// one of them, judged on its spelling and on where its links lead; and the places the walk of an
// input folder never enters, whatever the stored rows say.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"

namespace quib::organizer {

inline constexpr std::string_view kAlreadyInLibrary =
    "{} ya es parte de tu biblioteca: no hace falta añadirla.";
// Reasons shown after "Quib no puede tocar «…»: ", as the path guard's are.
inline constexpr std::string_view kReasonWholeProfile = "es tu carpeta de usuario entera";
inline constexpr std::string_view kReasonHoldsProfile = "contiene tu carpeta de usuario entera";
inline constexpr std::string_view kReasonHoldsTrash = "contiene la papelera de Quib";
inline constexpr std::string_view kReasonHoldsLibrary = "contiene tu biblioteca";
inline constexpr std::string_view kReasonHoldsProgramFolders =
    "contiene carpetas de Windows o de los programas";
inline constexpr std::string_view kReasonOtherProfile = "es de otro usuario de este PC";
inline constexpr std::string_view kReasonKeepsake = "guarda el recuerdo de tu sistema anterior";

// The places an input folder is checked against, found once per check or walk.
struct InputFolderLimits {
  std::string library_root;
  // The library's own folders below the root: Imágenes, Vídeos, Álbumes, Aplicaciones.
  std::vector<std::string> library_folders;
  // The local trash (every drive's .quib folder is told by its name).
  std::vector<std::string> trash_folders;
  // Windows, Program Files, Program Files (x86), ProgramData.
  std::vector<std::string> system_folders;
  // The roaming, local and low-integrity application-data folders.
  std::vector<std::string> program_data_folders;
  std::optional<std::string> profile;
  // The folder holding every user's profile (the profile's parent), and the shared one in it.
  std::optional<std::string> profiles;
  // Quib's test copy below the local application data: its own, so admitted.
  std::string test_copy;
  // The keepsake of the retired previous system (old_system_archive_dir).
  std::string keepsake;
};

// The limits for the library root, from the known folders of this PC (a folder Windows does not
// resolve is left out) and the registry's documents folder. Reads no disk.
InputFolderLimits input_folder_limits(std::string_view library_root);

// Why `path` may not be an input folder, or nothing. First from its text, in this order: a path
// that is not complete, holds "..", or is spelled in a form Windows reads as another place (the
// guard's reasons); a drive root; inside Quib's trash; inside Windows, the programs' or their
// data folders (the test copy excepted); inside the library's own folders (kAlreadyInLibrary,
// as an invalid error); inside the keepsake (kReasonKeepsake); the profile itself; a folder
// inside the profiles' folder that is not inside the user's own profile or the shared Public
// one (another user's files, kReasonOtherProfile); a folder holding the library root, one of the
// program folders, the trash or the profile. Then the same places, from the drive root on, for
// the path its links lead to (paths::resolved_path), when that is another: a junction such as
// C:\Documents and Settings leads a spelling outside the profiles' folder into it. Every
// refusal but kAlreadyInLibrary is a forbidden error of the path as given. Reads the metadata
// of the path and its parents.
std::optional<CoreError> input_folder_refusal(const InputFolderLimits& limits,
                                              std::string_view path);

// Whether `path` is or lies inside one of the library's own folders (Imágenes, Vídeos, Álbumes,
// Aplicaciones below the root), by its text: what the organizer fills is no folder to take in.
bool is_library_part(const InputFolderLimits& limits, std::string_view path);

// Whether the walk of an input folder may enter `folder`: not when it lies inside Quib's trash,
// the folders of Windows, the programs or their data (the test copy excepted), the library's
// own folders or the keepsake of the previous system. The walk follows no link, so the text
// tells where a folder below a checked input folder lies.
bool may_walk_into(const InputFolderLimits& limits, std::string_view folder);

}  // namespace quib::organizer
