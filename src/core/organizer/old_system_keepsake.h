// Where the retirement of the previous self-made system keeps it as a keepsake: a folder the
// organizer never takes apart, even when it lies inside a watched input folder.
#pragma once

#include <string>
#include <string_view>

namespace quib::organizer {

inline constexpr std::string_view kOldSystemKeepsakeName =
    "Sistema antiguo de almacenamiento (recuerdo)";

// The keepsake folder for the library at `root`: the user's documents folder (the "Personal"
// User Shell Folder, without trailing backslashes) when it lies inside `root` by whole lower-cased
// components, else root + "Documentos"; then kOldSystemKeepsakeName. Reads the registry only.
std::string old_system_archive_dir(std::string_view root);

}  // namespace quib::organizer
