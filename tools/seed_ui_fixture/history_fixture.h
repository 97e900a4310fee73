// The fixtures of the history and trash screens (kinds "full" and "empty"), written only through
// quib::os() and the core's own functions, so that one body of code seeds an emulated PC and a
// Windows machine with the same files and rows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "db/database.h"

namespace quib::fixture {

// One line on standard error, "quib-seed-fixture: <step>: <text>"; answers 1, the exit code.
int fail(std::string_view step, std::string_view text);

// Creates the folder (with its parents) and writes a small file there, both by Windows path.
OsResult<void> write_file(std::string_view path, std::string_view content);

// Stores `root` as the library root in the profile row (which must not exist yet).
Result<void> store_library_root(db::Database& db, std::string_view root);

// The default database (%APPDATA%\app.quib.desktop\quib.db), opened after creating its folder.
struct FixtureDatabase {
  std::string path;
  db::Database db;
};
Result<FixtureDatabase, std::string> open_fixture_database();

// Whether `kind` is one of the kinds seed_history writes.
bool is_history_kind(std::string_view kind);

// Switches this process's administrator rights on (true) or off, for what an elevated process
// writes: on Windows an administrator's process that is elevated already does nothing.
using AsAdministrator = std::function<void(bool)>;

// Seeds `kind` on a machine where Quib never ran:
//   full   the library root at the system drive's root; a 125-move run two days ago and a trash
//          run of today: items due in 3 hours and in 9.5 days, and an expired one from
//          C:\Program Files (administrator rights needed), made and trashed with administrator
//          rights (through `as_administrator`) with its origin record; two program installs and
//          an uninstall of today, an install of two days ago
//   empty  an empty journal
// Both mark the first-run wizard done. Fails with the first error's text.
Result<void, std::string> seed_history(db::Database& db, std::string_view kind,
                                       const AsAdministrator& as_administrator);

// What seed_history writes and the screens' actions may change, besides the database: the
// folders of its items and the system drive's trash folder (.quib), as Windows paths.
std::vector<std::string> history_fixture_folders();

}  // namespace quib::fixture
