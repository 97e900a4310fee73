// The duplicate search: identical files among those the file index knows inside the library
// root and the watched input folders, narrowed by size, by a hash of the first 65,536 bytes and
// by a hash of the whole file, with both hashes kept in the index for later searches; and the
// report and summary it leaves in the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/duplicates/search_scope.h"
#include "core/hash/blake3_hash.h"
#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::duplicates {

// The file digests of the search are the hash module's.
using hash::blake3_file_digest;
using hash::DigestSpan;
using hash::kDigestBlock;

// Files below this size never take part.
inline constexpr std::int64_t kMinDuplicateSize = 1'048'576;

inline constexpr std::string_view kReportKey = "duplicados_informe";
inline constexpr std::string_view kSummaryKey = "duplicados";

struct DuplicateFile {
  std::string path;
  std::optional<std::string> modified;  // RFC 3339 UTC, whole seconds
  bool keep = false;
  std::optional<std::string> why;  // the kept copy's reason only
  bool operator==(const DuplicateFile&) const = default;
};

struct DuplicateGroup {
  std::string id;  // the whole-file hash
  std::uint64_t size = 0;
  std::vector<DuplicateFile> files;  // in keep order, the first kept
  std::uint64_t recoverable = 0;     // (copies - 1) × size
  bool risky = false;
  bool is_auto = false;  // "auto"
  bool operator==(const DuplicateGroup&) const = default;
};

struct DuplicateReport {
  std::vector<DuplicateGroup> groups;  // largest recoverable first
  std::uint64_t total_recoverable = 0;
  std::uint64_t candidates = 0;
  std::uint64_t hashed_bytes = 0;
  std::uint64_t duration_ms = 0;
  std::string at;
  bool operator==(const DuplicateReport&) const = default;
};

// The search over the index rows of at least kMinDuplicateSize bytes that are no cloud
// placeholder and lie below a folder of the scope. Each file is checked against its current
// length and its own attributes (an out-of-date row, or a file that became a cloud placeholder
// since, is left out and never read), one file reached by two paths counts once (the path
// of the better keep rank), and missing hashes are computed and written back into archivos in
// short transactions of at most 256 hashes, each written within 250 ms of being found (so a
// search cut short loses at most those). A file that cannot be read simply takes no part.
// Stores the summary under `duplicados`. Database failures end the search; the hashes found
// before the failure are written.
db::SqlResult<DuplicateReport> find_duplicates(db::Database& db, const SearchScope& scope);

// The report as compact JSON with its keys in order (groups, totalRecoverable, candidates,
// hashedBytes, durationMs, at; a group's id, size, files, recoverable, risky, auto; a file's
// path, modified, keep, why).
std::string duplicate_report_json(const DuplicateReport& report);
// Reads that form back: every report key required; a group's risky and auto default to false;
// a file's modified and why may be missing. A record may also be the array of its values.
json::Read<DuplicateReport> read_duplicate_report(std::string_view text);

// Stores the report under duplicados_informe; a failure is dropped.
void save_duplicate_report(db::Database& db, const DuplicateReport& report);
// The stored report; nothing when missing, unreadable or not a report.
std::optional<DuplicateReport> load_duplicate_report(db::Database& db);

struct DuplicatesSummary {
  std::string at;
  std::uint64_t total = 0;
  bool operator==(const DuplicatesSummary&) const = default;
};
// Stores {"at","total","groups"} of the report under duplicados; a failure is dropped.
void save_duplicate_summary(db::Database& db, const DuplicateReport& report);
// The stored summary's at and total, read strictly: nothing unless at is a JSON string and total
// a non-negative JSON integer, each given once (also for a missing row, a failed read, invalid
// JSON or a key given twice).
std::optional<DuplicatesSummary> load_duplicate_summary(db::Database& db);

}  // namespace quib::duplicates
