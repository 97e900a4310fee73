// What the Programas screen shows, and the programs pass run under the maintenance lock: the
// programs with their icons, the pending leftovers, the big installers left in the library's
// Descargas and Escritorio folders, and the newest program events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/programs/leftovers.h"
#include "core/programs/program_entries.h"
#include "core/programs/program_records.h"
#include "core/programs/programs_pass.h"
#include "db/database.h"

namespace quib::programs {

// How many events the overview carries.
inline constexpr std::int64_t kOverviewEvents = 30;
// How deep below Descargas and Escritorio installers are looked for (0 = the folder itself).
inline constexpr int kInstallerDepth = 3;

struct BigInstallerFile {
  std::string path;
  std::uint64_t bytes = 0;
  bool operator==(const BigInstallerFile&) const = default;
};

struct ProgramsOverview {
  std::vector<ProgramEntry> programs;  // icons as data URLs
  std::vector<Leftover> leftovers;
  std::vector<BigInstallerFile> installers;
  std::vector<ProgramEvent> events;
  std::optional<std::string> checked_at;
  std::string applications_dir;
  std::string system_drive;
  bool acting_on_real = false;
};

enum class LockWait { No, Yes };

// The programs pass under "Local\QuibMantenimiento": with LockWait::Yes it waits for the lock
// (every 500 ms, up to 900 s) and acts when the program acts on the real folders; without, it
// tries once and never acts. The busy text when the lock is not taken; the library root's
// database error, the trash context's text or the pass's error otherwise. The lock is released
// before returning.
Result<CleanupResult, std::string> review_programs_locked(db::Database& db, LockWait wait,
                                                          PassForce force);

// The overview over `db`; `db_path` locates the icon cache. Fails with the database error's own
// text of the library root, programs, leftovers or events; settings fall back to their defaults.
Result<ProgramsOverview, std::string> build_programs_overview(db::Database& db,
                                                              std::string_view db_path);

// Appends the installer files (exe, msi, iso, msix, appx, msixbundle, appxbundle) of at least
// `minimum` bytes in `folder` and up to three levels below it (from `depth`); reparse points
// and cloud placeholders are skipped, unreadable folders add nothing.
void walk_big_installers(std::string_view folder, int depth, std::uint64_t minimum,
                         std::vector<BigInstallerFile>& list);

}  // namespace quib::programs
