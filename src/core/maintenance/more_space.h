// Two more-space finders of the maintenance pass: copies of driver packages at the top of the
// system drive, which Windows Update installs again when needed, and the superseded app-<version>
// folders of programs that update themselves beside an Update.exe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/maintenance/pass_report.h"
#include "core/trash/trash_context.h"
#include "platform/files.h"

namespace quib::maintenance {

inline constexpr std::string_view kDriverCopiesRun =
    "Liberar espacio: copias de controladores que Windows vuelve a instalar";
// The trash context reads this reason back to admit the restore of such a copy.
inline constexpr std::string_view kDriverCopyReason =
    "Copia de controladores: Windows Update los vuelve a instalar si hacen falta";

// The totals of one candidate folder's tree.
struct DriverFolderStats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t driver_files = 0;
  bool user_content = false;
  std::uint64_t small_media_bytes = 0;
  std::optional<platform::FileTime> newest_write;
  bool link_met = false;
};

// Adds the tree below `folder` to `stats`, stopping early at a link, at user content or beyond
// 50,000 files. Unlistable folders add nothing.
void scan_driver_folder(std::string_view folder, DriverFolderStats& stats);

// The top folders of `drive_root` that are driver package copies: a name with "backup",
// "copia", "respaldo", "bak" or "export" that is none of Windows' own folders, holding inf, sys
// or cat files and no user content, untouched for 3 days before `now`, at least 50 MiB, at most
// 5 % small media, no link and at most 50,000 files. (folder, bytes), largest first.
std::vector<std::pair<std::string, std::uint64_t>> find_driver_store_copies(
    std::string_view drive_root, platform::FileTime now);

// Sends each driver copy of `drive_root` to the trash in one run kDriverCopiesRun, each admitted
// by is_system_folder first: cleaned + 1 and freed_bytes + its bytes per copy, every refusal or
// trash failure appended to failures. Nothing found, or no run opened: nothing happens.
void remove_driver_store_copies(trash::TrashContext& context, std::string_view drive_root,
                                PassReport& report);

// A version written as decimal pieces joined by "." ("1.2.10"), each an unsigned 64-bit number
// with an optional leading "+"; nothing when a piece is empty or not a number. Versions compare
// piece by piece as numbers, a shorter one before a longer one that begins with it (the order
// of std::vector).
std::optional<std::vector<std::uint64_t>> parse_version(std::string_view text);

// For each program folder of `folder` holding an Update.exe file, its app-<version> folders but
// the newest. A program with a version that does not read, or with fewer than two, gives none.
std::vector<std::string> find_superseded_app_versions(std::string_view folder);

}  // namespace quib::maintenance
