// Which folders each program created: the first-level folders of the program roots are
// remembered at every review, and a folder that appeared since the last one is attributed to
// the one program installed at that time, so that its leftovers are known after an uninstall.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"

namespace quib::programs {

// The machine-wide program roots: Program Files, Program Files (x86) (unless the same) and
// ProgramData, those that resolve.
std::vector<std::string> machine_program_roots();
// <library root>\Aplicaciones when it exists as a folder.
std::optional<std::string> applications_folder_if_present(std::string_view library_root);
// The machine-wide roots, the local, roaming and low-integrity application-data folders, then
// the applications folder when it exists.
std::vector<std::string> program_roots_with_applications(std::string_view library_root);

// The profile folder that HKLM's ProfileList names for the current user (ProfileImagePath of
// its SID, expanded), when it is a plain absolute path; none otherwise. Only an administrator can
// change it, unlike the known folders, which the user can redirect.
std::optional<std::string> profile_folder_from_profile_list();

// The roots a run with administrator rights may look into for leftovers: the machine-wide
// roots; with `user_data`, each application-data known folder that lies strictly inside
// profile_folder_from_profile_list(), inside no machine-wide root, with no junction or link on
// its way; then the applications folder when it exists, lies inside no machine-wide root nor the
// Windows folder and has no junction or link on its way. What a user could have pointed
// elsewhere (a redirected known folder, a library root in quib.db) is left out.
std::vector<std::string> elevated_program_roots(std::string_view library_root, bool user_data);

// The first-level folders of the roots, in root and listing order; links never, unreadable
// roots and entries left out.
std::vector<std::string> snapshot_program_root_folders(const std::vector<std::string>& roots);

// The path without trailing backslashes, lower-cased: the key paths are compared by.
std::string path_key_text(std::string_view path);

// The snapshot folders, in order, whose key is no known path's key.
std::vector<std::string> new_snapshot_folders(const std::vector<std::string>& known,
                                              const std::vector<std::string>& snapshot);

// Whether the folder name is the program's (or its publisher's) name: a shared significant word
// of 4 characters or more, or a program word of 5 or more inside the folder's compact name.
bool folder_matches_program(std::string_view folder_name, std::string_view program_name,
                            const std::optional<std::string>& publisher);

// Records `folders` as created by the program; returns how many rows were new. Not wrapped in
// a transaction: rows written before an error stay.
db::SqlResult<std::int64_t> add_footprint(db::Database& db, std::string_view program_key,
                                          std::string_view program_name,
                                          const std::vector<std::string>& folders,
                                          std::string_view origin,
                                          std::chrono::system_clock::time_point now);

// The review: attributes the folders new since the last review to programs first seen in the
// last seven days, then replaces inventario_carpetas and huellas_revisadas in one transaction.
// The first review attributes nothing. Returns the footprints added, or the first database
// error (the inventory is then left as it was).
db::SqlResult<std::int64_t> scan_program_footprints(db::Database& db,
                                                    const std::vector<std::string>& roots,
                                                    std::chrono::system_clock::time_point now);

}  // namespace quib::programs
