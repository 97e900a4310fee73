// What the organizer works with: the test-mode switch, the library root and the watched input
// folders (table carpetas, tipo 'entrada').
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/database.h"

namespace quib::organizer {

// The settings key of the test-mode switch: "1" acts on the real folders, anything else is test
// mode.
inline constexpr std::string_view kActingOnRealFoldersKey = "actuar_en_carpetas_reales";

// Whether the program acts on the real folders: true only when actuar_en_carpetas_reales is
// exactly "1"; false for any other value or no row. Other database errors are returned.
Result<bool> is_acting_on_real_folders(db::Database& db);
// The reading for callers that must not fail: a failure reads as test mode.
bool is_acting_on_real(db::Database& db);
// Stores "1" or "0" under actuar_en_carpetas_reales.
Result<void> set_acting_on_real_folders(db::Database& db, bool on);

// The watched input folders in id order ("SELECT ruta FROM carpetas WHERE tipo = 'entrada' AND
// vigilada = 1 ORDER BY id").
db::SqlResult<std::vector<std::string>> list_input_folders(db::Database& db);

// The library root and the watched input folders: the folders the duplicate, same-photo and
// big-file searches stay inside.
struct LibraryAndInputFolders {
  std::vector<std::string> folders;  // the root, then every input folder
  std::string root;
  std::vector<std::string> inputs;  // in carpetas id order
};

// The library root of the profile (chosen from the drives now and stored when none is set) and
// the watched input folders. Fails with the database error's own message.
Result<LibraryAndInputFolders, std::string> library_and_input_folders(db::Database& db);

}  // namespace quib::organizer
