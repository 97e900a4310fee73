// Big files and files not opened for a long time, offered from the file index inside the
// library root and the watched input folders, and their journalled removal to the trash; with
// the space overview that gathers them beside the last duplicate report and the leftovers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/duplicates/duplicates.h"
#include "core/duplicates/search_scope.h"
#include "core/programs/leftovers.h"
#include "core/trash/restore.h"
#include "core/trash/trash_context.h"
#include "db/database.h"
#include "platform/files.h"

namespace quib::duplicates {

inline constexpr std::string_view kBigFilesRun = "Quitar archivos grandes o sin abrir";
inline constexpr std::string_view kBigFilesReason = "Elegido en «Archivos grandes»";
// The reason, after "Quib no puede tocar «…»: ", of a chosen path that is a folder: the lists
// offer files only.
inline constexpr std::string_view kReasonFolderNotFile =
    "es una carpeta, y desde aquí solo se quitan archivos";
// A file not opened for a year is offered from this size.
inline constexpr std::uint64_t kUnusedFloor = 52'428'800;
inline constexpr std::int64_t kUnusedAgeSeconds = 31'536'000;

struct BigFile {
  std::string path;
  std::uint64_t bytes = 0;
  std::optional<std::string> modified;  // RFC 3339 UTC, whole seconds
  std::optional<std::string> accessed;
  bool operator==(const BigFile&) const = default;
};

struct BigFiles {
  std::vector<BigFile> big;
  std::vector<BigFile> unused;
  bool operator==(const BigFiles&) const = default;
};

// The indexed files (no cloud placeholders) of at least the big floor (archivo_grande_mb MiB),
// and those of at least kUnusedFloor not opened for kUnusedAgeSeconds outside the system and
// program categories, largest first; each kept only when it lies below a folder of the scope and
// not in the root's Álbumes, and checked against the disk (a file gone, or one that became a
// cloud placeholder, is left out; sizes and times are the disk's). `big` holds what reaches the big floor now; `unused` what was last
// opened more than a year before `now`, outside the root's Imágenes and Vídeos. The database's
// errors are returned.
db::SqlResult<BigFiles> find_big_or_unused_files(db::Database& db, const SearchScope& scope,
                                                 platform::FileTime now);

// One run "Quitar archivos grandes o sin abrir" (origin manual) that sends each path, in order,
// to the trash with `reason`. A path that does not lie below a folder of `scope` fails as outside
// the managed folders, a folder (or a link to one) with kReasonFolderNotFile and a cloud
// placeholder as only in the cloud; none of them is touched. Failures are counted with the first one's display text; only opening or closing the
// run fails the whole call.
Result<trash::BulkResult> remove_big_files(trash::TrashContext& context, const SearchScope& scope,
                                           std::span<const std::string> chosen,
                                           std::string_view reason);

struct SpaceOverview {
  std::optional<DuplicateReport> duplicates;
  BigFiles files;
  std::vector<programs::Leftover> leftovers;  // pending and not approved
};

// The machine-wide roots a leftover's parent is compared with: Program Files, Program Files
// (x86) and ProgramData as Windows resolves them, one that does not resolve or repeats the
// previous left out.
std::vector<std::string> machine_wide_roots();

// The stored duplicate report, the big and unused files at the clock's now, and the leftovers
// not approved. The query's and the leftover list's database errors are returned.
db::SqlResult<SpaceOverview> gather_space_overview(db::Database& db, const SearchScope& scope);

}  // namespace quib::duplicates
