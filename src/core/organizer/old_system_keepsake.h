// Where the retirement of the previous self-made system keeps it as a keepsake: a folder the
// organizer never takes apart, even when it lies inside a watched input folder; and the
// documents folders it is kept beside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quib::organizer {

inline constexpr std::string_view kOldSystemKeepsakeName =
    "Sistema antiguo de almacenamiento (recuerdo)";
// The library's documents folder below its root.
inline constexpr std::string_view kLibraryDocumentsName = "Documentos";

// The user's documents folder: the "Personal" User Shell Folder (without trailing backslashes),
// else the Documents known folder; nothing when neither is known.
std::optional<std::string> user_documents_dir();

// The keepsake folder for the library at `root`: the user's documents folder (the "Personal"
// User Shell Folder, without trailing backslashes) when it lies inside `root` by whole lower-cased
// components, else root + kLibraryDocumentsName; then kOldSystemKeepsakeName. Reads the registry
// only.
std::string old_system_archive_dir(std::string_view root);

}  // namespace quib::organizer
