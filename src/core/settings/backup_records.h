// The disk backup's state as the settings table keeps it: the registered disk ("disco_copia"),
// the copy options ("copia_ajustes"), the outcome of the last copy ("copia_estado") and the
// postponed offers ("copia_pospuestos"), each one JSON text; their readers and writers, and the
// import of the disk that the previous storage system registered.
//
// Two kinds of reader: the load_* ones, for what is only shown, never fail and give the record's
// fallback for anything amiss; the read_* ones, for callers that write what they read, tell a
// database error from a missing row or an unreadable value (which alone give the fallback), so
// that a momentary failure is never taken for "no disk" and written back as such.
//
// Writers run one statement on the caller's connection, inside the caller's transaction when
// one is open (the first-run wizard writes them inside its own).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::disk_backup {

inline constexpr std::string_view kDiskRecordKey = "disco_copia";
inline constexpr std::string_view kCopyOptionsKey = "copia_ajustes";
inline constexpr std::string_view kCopyStateKey = "copia_estado";
inline constexpr std::string_view kPostponedKey = "copia_pospuestos";
// The data files whose copy the last verification found missing or different, copied again by
// the next copy run; at most kMaxRecopyFiles of them are kept (a later verification finds the
// rest).
inline constexpr std::string_view kRecopyKey = "copia_reparar";
inline constexpr std::size_t kMaxRecopyFiles = 10'000;
// Set once the previous system's disk was imported, and by forgetting the disk: from then on
// the import never runs again, so a forgotten disk stays forgotten.
inline constexpr std::string_view kReferenceImportedKey = "copia_importada";

// The previous system's folder inside the data root, and its disk file there.
inline constexpr std::string_view kPreviousSystemFolder = "Sistema gestión almacenamiento";
inline constexpr std::string_view kReferenceFileName = "disco_copia.json";
// A disk file longer than this is no file the previous system wrote: nothing is imported.
inline constexpr std::uint64_t kMaxReferenceBytes = 1'048'576;

inline constexpr std::string_view kOptionsMustBePositive =
    "Las horas entre copias y los días que se guarda lo eliminado tienen que ser mayores que 0.";

// The registered disk and the disks the user declined. No disk is registered while `serial` is
// none.
struct DiskRecord {
  std::optional<std::string> serial;         // eight upper-case hexadecimal digits
  std::string label;                         // "" when the volume has none
  std::uint64_t size_gb = 0;                 // total size in units of 2^30 bytes, rounded down
  std::optional<std::string> registered_at;  // as written, never parsed
  std::vector<std::string> rejected;         // serials of declined disks
  bool operator==(const DiskRecord&) const = default;
  // No disk, no label, no size, no date and nothing declined.
  bool is_empty() const { return *this == DiskRecord{}; }
};

// How often to copy, how long moved-aside items stay, which top-level folders are left out.
struct CopyOptions {
  std::uint64_t every_hours = 24;
  std::uint64_t keep_days = 90;
  std::vector<std::string> excluded{"Aplicaciones"};
  bool operator==(const CopyOptions&) const = default;
};

// The refusals that stop a run before the mirror is touched begin so, and only they: the runs
// and the screens then tell that the copy stopped, and why, rather than that it failed.
inline constexpr std::string_view kStoppedUntouched = "La copia se ha detenido sin tocar nada: ";
// Whether a run's error (a state's first_error) is one of those refusals.
inline bool stopped_untouched(std::string_view error) {
  return error.starts_with(kStoppedUntouched);
}

// The outcome of the last copy run.
struct CopyState {
  std::optional<std::string> last_ok;       // end of the last copy without failures (RFC 3339)
  std::optional<std::string> last_attempt;  // start of the last copy (RFC 3339)
  bool ok = false;
  std::uint32_t errors = 0;
  std::optional<std::string> first_error;
  std::optional<std::string> disk;  // drive letter of the disk, "E:"
  std::uint64_t copied_files = 0;
  std::uint64_t copied_bytes = 0;
  std::uint64_t moved_to_deleted = 0;
  std::uint64_t bytes_in_copy = 0;
  std::uint64_t duration_secs = 0;
  // The volume serial of the data drive that the mirror was last brought wholly in line with
  // (nothing held back); none before the first such copy. While the data drive is another, a
  // copy moves nothing aside: it may be a new drive being restored from the copy.
  std::optional<std::string> data_serial;
  // Files gone from the data that the last copy left in the mirror, waiting for the user to
  // confirm them as deleted (0: none). While some wait, every copy holds them back.
  std::uint64_t held_back = 0;
  bool operator==(const CopyState&) const = default;
};

// The user's word that the files a copy held back were deleted: the next copy may move aside
// up to `files` files while the data drive is the one of `dataSerial`. Stored under
// kConfirmedKey, used by one copy.
inline constexpr std::string_view kConfirmedKey = "copia_confirmada";
struct MovesConfirmed {
  std::uint64_t files = 0;
  std::optional<std::string> data_serial;
  bool operator==(const MovesConfirmed&) const = default;
};

// --- JSON forms -------------------------------------------------------------------------------
// Each record reads from an object by key or from an array of its values in key order; unknown
// keys are ignored, a repeated key, a wrong type, a negative number or one with a fraction or
// exponent (24.0 too) is refused.

// serial, label, sizeGb, registeredAt, rejected: label and sizeGb required; a missing serial or
// registeredAt reads as none, a missing rejected as an empty list.
json::Read<DiskRecord> read_disk_record(const json::JsonIn& in);
// everyHours, keepDays, excluded: all three required (zeros are read as they are).
json::Read<CopyOptions> deserialize_copy_options(const json::JsonIn& in);
// Nothing for JSON null, else deserialize_copy_options (the wizard's "copy" choice).
json::Read<std::optional<CopyOptions>> parse_optional_copy_options(const json::JsonIn& in);
// The eleven keys and then dataSerial and heldBack; ok, errors, copiedFiles, copiedBytes,
// movedToDeleted, bytesInCopy and durationSecs required, the optional texts read as none and
// heldBack as 0 when missing (as in a state an earlier version wrote).
json::Read<CopyState> read_copy_state(const json::JsonIn& in);
// files (required), dataSerial.
json::Read<MovesConfirmed> read_moves_confirmed(const json::JsonIn& in);

// The records as JSON objects, keys in declared order (null for absent texts).
nlohmann::ordered_json disk_record_json(const DiskRecord& record);
nlohmann::ordered_json copy_options_json(const CopyOptions& options);
nlohmann::ordered_json copy_state_json(const CopyState& state);
nlohmann::ordered_json moves_confirmed_json(const MovesConfirmed& confirmed);

// --- Stored records ---------------------------------------------------------------------------

// Display-only readers: no row, a database error or a value that does not read give the empty
// record, the default options, no state. Never fail.
DiskRecord load_backup_disk(db::Database& db);
CopyOptions load_copy_options(db::Database& db);
std::optional<CopyState> load_copy_state(db::Database& db);

// Checked readers: the same fallbacks for a missing row and for a value that is not text, not
// UTF-8 or not the record, and the database error for a failing statement.
db::SqlResult<DiskRecord> read_backup_disk(db::Database& db);
db::SqlResult<CopyOptions> read_copy_options(db::Database& db);
db::SqlResult<std::optional<CopyState>> read_stored_copy_state(db::Database& db);
db::SqlResult<std::vector<std::string>> read_postponed_disks(db::Database& db);
// The files to copy again (full data paths); none when nothing is stored or it does not parse.
db::SqlResult<std::vector<std::string>> read_recopy_files(db::Database& db);
// The confirmation waiting for the next copy; none when nothing is stored or it does not parse.
db::SqlResult<std::optional<MovesConfirmed>> read_moves_confirmed(db::Database& db);

// Writers: the record as compact JSON under its key, replacing the row whole.
db::SqlResult<void> save_backup_disk(db::Database& db, const DiskRecord& record);
db::SqlResult<void> save_copy_state(db::Database& db, const CopyState& state);
db::SqlResult<void> save_postponed_disks(db::Database& db, const std::vector<std::string>& serials);
// Stores the first kMaxRecopyFiles of `paths` under "copia_reparar".
db::SqlResult<void> save_recopy_files(db::Database& db, std::span<const std::string> paths);
// Takes the files a copy put in place off the stored list (compared without case), keeping
// whatever else is there now: what a verification found meanwhile stays.
db::SqlResult<void> remove_recopy_files(db::Database& db, std::span<const std::string> repaired);
db::SqlResult<void> save_moves_confirmed(db::Database& db, const MovesConfirmed& confirmed);
// Deletes the stored confirmation when it is still `used` (another given meanwhile stays).
db::SqlResult<void> clear_moves_confirmed(db::Database& db, const MovesConfirmed& used);
// kOptionsMustBePositive for an everyHours or keepDays of 0 (nothing stored); a failed write
// gives SQLite's own text without prefix.
Result<void, std::string> save_copy_options(db::Database& db, const CopyOptions& options);
// Marks the previous system's disk as taken in (or given up): kReferenceImportedKey.
db::SqlResult<void> save_reference_imported(db::Database& db);

// Takes in the previous system's disk from "disco_copia.json" in `folder`, only while no import
// was made before (kReferenceImportedKey absent) and the stored record is entirely empty. A file
// that is missing, longer than kMaxReferenceBytes, not UTF-8 or not the previous system's record
// {Serie, Etiqueta, TamGB, Registrado, Rechazados} imports nothing, silently (byte-order marks at
// its start are skipped). Whether a record was stored; a failing database read or write is
// returned, having written nothing more.
db::SqlResult<bool> import_backup_disk_reference(db::Database& db, std::string_view folder);

}  // namespace quib::disk_backup
