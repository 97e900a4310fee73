// The steps of the maintenance passes that belong to the background work itself: the cleanup
// rules, the programs review, loose documents, album upkeep, Store app moves, the weekly
// duplicate and same-photo searches, the photo dates with Windows' view of the library, and
// keeping the thumbnail cache. Each adds to the pass's report and never stops the pass; a step
// that cannot resolve the library root ends quietly.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/maintenance/pass_report.h"
#include "core/trash/journal.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::maintenance {

inline constexpr std::string_view kRulesUnreadable = "No se pudieron leer las reglas.";
inline constexpr std::string_view kProgramsReviewFailed = "No se pudieron revisar los programas: {}";
inline constexpr std::string_view kDuplicatesFailed = "No se pudieron buscar los repetidos: {}";
inline constexpr std::string_view kStoreMoveFailed = "No se pudo mover {} a {}: {}";
inline constexpr std::string_view kStoreMoveRun = "Mover {} a {} ({})";
inline constexpr std::string_view kThumbnailCacheFailed =
    "No he podido evitar que Windows borre las miniaturas de las fotos.";

// When the photo date review last started (RFC 3339 UTC).
inline constexpr std::string_view kPhotoDatesKey = "fechas_fotos_revisadas";
// Store apps of at least this size leave the system drive.
inline constexpr std::uint64_t kStoreAppThreshold = 52'428'800;
// The thumbnail fill stops after this long.
inline constexpr std::chrono::seconds kThumbnailBudget{240};
// A photo's time is put right when it is this far from the time it should carry, or further.
inline constexpr std::chrono::seconds kPhotoTimeTolerance{60};
// Files changed up to this long before the last review are looked at again.
inline constexpr std::chrono::seconds kPhotoDatesOverlap{3'600};

// Where the Disk Cleanup handler of the thumbnail cache keeps its switch.
inline constexpr std::string_view kThumbnailCacheKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\VolumeCaches\\Thumbnail Cache";
inline constexpr std::string_view kThumbnailCacheValue = "Autorun";

// Which pass runs the rules: the system cleanup runs only temporales_sistema, the normal pass
// every other active rule.
enum class RulesPass { normal, system };
// Whether every selected rule runs now (the low-space round) or only those that are due.
enum class RulesRound { due_only, all };

// The selected rules, each planned now and carried out with `origin`: cleaned + the items done,
// freed_bytes + their bytes, the run's first error (or the core error) a failure. Rules, their
// placeholders or the maintenance time unreadable: kRulesUnreadable and nothing runs.
void maintenance_rules_step(db::Database& db, trash::TrashContext& context,
                            trash::RunOrigin origin, RulesPass pass, RulesRound round,
                            PassReport& report);

// The programs review (programs::review_programs without force); it may move programs and
// remove approved leftovers only when `acting`. cleaned and freed_bytes grow by what it removed;
// its error is kProgramsReviewFailed, its first error a failure.
enum class Acting { no, yes };
void maintenance_programs_step(db::Database& db, trash::TrashContext& context, Acting acting,
                               PassReport& report);

// With the switch documentos_sueltos on: the loose documents of Descargas and Escritorio to
// Documentos; organized + the documents moved, the run's first error a failure.
void maintenance_documents_step(db::Database& db, trash::TrashContext& context,
                                trash::RunOrigin origin, PassReport& report);

// The previous system's albums list taken in once (its errors ignored), then the album upkeep:
// organized + its count, each of its texts a failure; its error a failure.
void maintenance_albums_step(db::Database& db, trash::TrashContext& context,
                             trash::RunOrigin origin, PassReport& report);

// While spread_target_drive names a drive whose Store package volume is ready: the Store apps
// of kStoreAppThreshold or more on the system drive, largest first, each moved to that drive
// until the system drive is no longer low. A moved app: cleaned + 1, freed_bytes + its size and a
// run kStoreMoveRun with no actions; a running app is left alone; a failure kStoreMoveFailed.
void maintenance_store_apps_step(db::Database& db, trash::TrashContext& context,
                                 trash::RunOrigin origin, PassReport& report);

// The weekly duplicate search over the library and the watched input folders, with the removal
// of the groups that may go without asking: cleaned + removed, the run's first error a failure,
// a database error kDuplicatesFailed. Nothing while the last search is less than a week old.
void maintenance_duplicates_step(db::Database& db, trash::TrashContext& context,
                                 PassReport& report);

// The same photo in another format in Imágenes and Vídeos: the redundant copies to the trash;
// cleaned + removed, the run's first error a failure.
void maintenance_same_photo_step(db::Database& db, trash::TrashContext& context,
                                 PassReport& report);

// What one photo date review did, for the benchmark: the files it walked that are photos or
// videos, and those whose capture time it read.
struct PhotoDateReview {
  std::uint64_t media_files = 0;
  std::uint64_t times_read = 0;
  std::uint64_t fixed = 0;
  std::optional<std::string> first_error;
};

// The date review alone over <root>\Imágenes then <root>\Vídeos: every photo or video (by its
// extension, else its first bytes; links neither followed nor taken), with `since` only those
// created or changed after it, whose last write is kPhotoTimeTolerance or more from the time it
// should carry gets that time (set_file_times_guarded). The first failure is kept.
PhotoDateReview review_photo_dates(trash::TrashContext& context, std::string_view root,
                                   std::optional<std::chrono::system_clock::time_point> since);

// Windows' view of the library (folder types, the Captures folder, the search index; results
// ignored), the date review from an hour before the last one (everything when
// fechas_fotos_revisadas does not read) with its start then stored, Explorer's sort by date (its
// error a failure), and the thumbnail fill on a thread of its own that the step waits for
// (skipped when the thread cannot start).
void maintenance_photo_dates_step(db::Database& db, trash::TrashContext& context,
                                  PassReport& report);

// Keeps Disk Cleanup from emptying the thumbnail cache: HKLM kThumbnailCacheKey "Autorun"
// REG_DWORD 0. kThumbnailCacheFailed when it cannot be written.
std::optional<std::string> keep_thumbnail_cache();

}  // namespace quib::maintenance
