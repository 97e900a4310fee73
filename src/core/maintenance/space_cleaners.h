// Space-freeing steps for a system drive low on space: caches that programs build again by
// themselves and old versions that programs no longer use (deleted at once under the journal),
// and the Windows component cleanup and Disk Cleanup (started at most once a week each).
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/maintenance/pass_report.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::maintenance {

inline constexpr std::string_view kCachesRun =
    "Liberar espacio: cachés que se vuelven a crear solas";
inline constexpr std::string_view kCacheReason = "Caché que se vuelve a crear sola";
inline constexpr std::string_view kOldVersionsRun =
    "Liberar espacio: versiones antiguas que los programas ya no usan";
inline constexpr std::string_view kOldVersionReason = "Versión antigua que el programa ya no usa";

inline constexpr std::string_view kComponentCleanupAtKey = "limpieza_componentes_en";
inline constexpr std::string_view kDiskCleanupAtKey = "liberador_windows_en";
inline constexpr std::string_view kComponentCleanupNotStarted =
    "No se pudo hacer la limpieza de componentes de Windows: {}";
inline constexpr std::string_view kComponentCleanupExitCode =
    "La limpieza de componentes de Windows terminó con el código {}";
inline constexpr std::string_view kDiskCleanupNotPrepared =
    "No he podido preparar el Liberador de espacio de Windows.";
inline constexpr std::string_view kDiskCleanupNotStarted =
    "No se pudo usar el Liberador de espacio de Windows: {}";
// How long each Windows cleaner may run; one still running then is ended and the limit is the
// step's failure, so that a tool that never ends cannot hold the pass.
inline constexpr std::chrono::minutes kComponentCleanupLimit{120};
inline constexpr std::chrono::minutes kDiskCleanupLimit{60};
inline constexpr std::string_view kComponentCleanupTimedOut =
    "La limpieza de componentes de Windows no terminó en {} minutos y se paró";
inline constexpr std::string_view kDiskCleanupTimedOut =
    "El Liberador de espacio de Windows no terminó en {} minutos y se paró";

// The paths that `names` reach from `base`: a plain name is joined to every path so far, "*"
// replaces each path by its subfolders (links excluded) in listing order.
std::vector<std::string> expand_path_pattern(std::string_view base,
                                             std::span<const std::string_view> names);

// Deletes the contents of the profile's cache folders (the folders stay) in one run kCachesRun,
// each entry with kCacheReason: cleaned + 1 and freed_bytes + its bytes for each entry that freed
// something; a failure is appended and leaves the rest of that folder for another day; reparse
// points are left alone. No cache folder, or no run opened: nothing happens.
void clean_recreating_caches(trash::TrashContext& context, std::string_view profile,
                             PassReport& report);

// The old version folders under the profile: MathWorks ServiceHost's v<version> folders older
// than the one LatestInstall.info names, then find_superseded_app_versions of AppData\Local.
std::vector<std::string> find_old_program_versions(std::string_view profile);

// Empties each old version folder (admitted to the context's delete-now roots first) in one run
// kOldVersionsRun, reporting as clean_recreating_caches does; reparse points stay.
void clean_old_program_versions(trash::TrashContext& context, std::string_view profile,
                                PassReport& report);

// At most once in 604,800 s (limpieza_componentes_en, stored before the start): System32
// dism.exe /Online /Cleanup-Image /StartComponentCleanup /Quiet, ended after
// kComponentCleanupLimit. A start failure, the time limit or an exit code other than 0 is
// appended; after exit code 0 the system drive's gain in free bytes is added.
void run_component_cleanup(db::Database& db, std::chrono::system_clock::time_point now,
                           PassReport& report);

// At most once in 604,800 s (liberador_windows_en, stored first): StateFlags6371 = REG_DWORD 2 in
// every Disk Cleanup handler key that opens, then System32 cleanmgr.exe /sagerun:6371 (ended
// after kDiskCleanupLimit) and the gain in free bytes whatever its exit code. No value set:
// kDiskCleanupNotPrepared, nothing started. A start failure or the time limit is appended and
// counts no gain.
void run_windows_disk_cleanup(db::Database& db, std::chrono::system_clock::time_point now,
                              PassReport& report);

}  // namespace quib::maintenance
