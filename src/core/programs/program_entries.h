// The stored programs as the Programas screen and other code see them: one ProgramEntry per
// visible, installed program, with where it should live and whether it may be uninstalled.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/programs/program_icons.h"
#include "db/database.h"

namespace quib::programs {

enum class ProgramOrigin { Desktop, Store };
enum class LocationAdvice { Ok, MoveToApplications, OutsideApplications };

struct ProgramEntry {
  std::string key;
  std::optional<std::string> installation_group;
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> version;
  std::optional<std::string> location;
  std::optional<std::string> drive;
  std::int64_t bytes = 0;
  bool approx = false;
  std::optional<std::string> last_used;
  std::optional<std::string> installed;
  ProgramOrigin origin = ProgramOrigin::Desktop;
  bool can_uninstall = false;
  LocationAdvice advice = LocationAdvice::Ok;
  std::optional<std::string> icon;  // the cached icon's path; none without an icon cache
  std::optional<std::string> essential;
  bool operator==(const ProgramEntry&) const = default;
};

// What load_programs needs besides the rows.
struct ProgramRowContext {
  std::string library_root;
  std::string system_drive;  // "C:"
  std::uint64_t big_program_bytes = 0;  // filled by load_programs
  // The icon cache folder: given, each row's icon is looked up (and found icons cached there).
  std::optional<std::string> icon_cache_dir{};
  // The Start Menu shortcuts the icon search builds once for all rows of one list.
  mutable ShortcutList shortcuts{};
};

// The visible, installed programs, largest first (no size last); the first error and no list.
db::SqlResult<std::vector<ProgramEntry>> load_programs(db::Database& db, ProgramRowContext context);

// One row of load_programs's query.
db::SqlResult<ProgramEntry> map_program_entry_row(const db::Statement& row,
                                                  const ProgramRowContext& context);

// Where a desktop program should be: a big one on the system drive belongs in the applications
// folder (<library root>\Aplicaciones); one on another drive outside that folder is outside it.
LocationAdvice location_advice(std::int64_t bytes, const std::optional<std::string>& folder,
                               const std::optional<std::string>& drive,
                               std::string_view library_root, std::string_view system_drive,
                               std::uint64_t big_program_bytes);

// The group of the per-language entries of one installation ("Suite - es-es"), or none.
std::optional<std::string> installation_group_key(std::string_view key,
                                                  const std::optional<std::string>& publisher,
                                                  const std::optional<std::string>& version,
                                                  const std::optional<std::string>& folder);

}  // namespace quib::programs
