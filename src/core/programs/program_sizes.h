// How much space each installed program's folder takes and when its executables were last
// used, measured once a day by one walk of the folder, the folders walked in parallel.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"
#include "platform/files.h"

namespace quib::programs {

// A program measured longer ago than this is measured again.
inline constexpr std::chrono::seconds kMeasureInterval{86'400};

enum class MeasureOutcome { NotMeasured, MeasuredWithoutLastUse, MeasuredWithLastUse };

struct FolderMeasure {
  std::uint64_t bytes = 0;
  MeasureOutcome outcome = MeasureOutcome::NotMeasured;
  std::optional<platform::FileTime> last_use;
  bool operator==(const FolderMeasure&) const = default;
};

enum class ForceMeasure { No, Yes };

// Measures every installed visible program with a folder that is due (never measured, measured
// more than a day before `now`, or every one with force) and writes sizes, last use and
// medido_en in one transaction; a refused folder only gets medido_en. Returns how many programs
// were selected; a database error rolls the whole run back.
db::SqlResult<std::size_t> measure_program_sizes(db::Database& db,
                                                 std::chrono::system_clock::time_point now,
                                                 ForceMeasure force);

// (clave, ruta) of the programs due, in row order.
db::SqlResult<std::vector<std::pair<std::string, std::string>>> collect_programs_to_measure(
    db::Database& db, std::string_view threshold, ForceMeasure force);

// One folder: refused for a path that is not absolute or holds a "." or ".." name, a drive
// root, anything under \Windows, the bare Users, ProgramData
// and Program Files folders, a missing item, a file or a link; otherwise the size of every file
// below it and the latest last access of its .exe files. Links inside are neither followed nor
// counted; a folder that cannot be listed adds nothing. Never fails.
FolderMeasure measure_program_folder(std::string_view folder);

// The last access time of every .exe file below the folder, by its path inside the folder
// ("bin\app.exe"); links are not entered. A folder that cannot be listed adds nothing.
std::vector<std::pair<std::string, platform::FileTime>> exe_access_times(std::string_view folder);
// Sets those access times again on the files of that path below `folder` (a moved copy);
// failures are ignored, as the times only date the program's last use.
void restore_exe_access_times(std::string_view folder,
                              const std::vector<std::pair<std::string, platform::FileTime>>& times);

// The walk of measure_program_folder: adds to `bytes` and raises `last_use` in place.
void folder_size_and_last_exe_use(std::string_view folder, std::uint64_t& bytes,
                                  std::optional<platform::FileTime>& last_use);

}  // namespace quib::programs
