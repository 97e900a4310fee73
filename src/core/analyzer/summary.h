// The analysis summary: one completed analysis condensed into totals per drive and category,
// recoverable space, index changes, unreadable folders and the ten heaviest folders; the
// running totals that the run's writer feeds; and the summary's stored JSON text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/analyzer/classify.h"
#include "core/analyzer/index.h"
#include "core/analyzer/walk.h"
#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::analyzer {

// Bytes per FileCategory, in its order.
using CategoryTotals = std::array<std::uint64_t, kCategoryCount>;

struct Recoverable {
  std::uint64_t total = 0;
  std::uint64_t recycle_bin = 0;
  std::uint64_t temp = 0;
  std::uint64_t screenshots = 0;
  std::uint64_t downloads = 0;
  bool operator==(const Recoverable&) const = default;
};

struct DriveSummary {
  std::string drive;  // "C:"
  std::uint64_t files = 0;
  std::uint64_t indexed_bytes = 0;
  CategoryTotals categories{};
  bool operator==(const DriveSummary&) const = default;
};

struct FolderSize {
  std::string path;
  std::uint64_t bytes = 0;
  bool operator==(const FolderSize&) const = default;
};

struct AnalysisSummary {
  std::int64_t id = 0;
  std::string started_at;
  std::string finished_at;
  std::uint64_t duration_ms = 0;
  std::uint64_t files = 0;
  std::uint64_t indexed_bytes = 0;
  std::vector<DriveSummary> drives;
  CategoryTotals categories{};
  std::vector<FolderSize> heaviest_folders;
  Recoverable recoverable;
  std::uint64_t unreadable_folders = 0;
  IndexChanges changes;
  bool operator==(const AnalysisSummary&) const = default;
};

// The running totals of one analysis, owned by the run's writer.
struct SummaryBuilder {
  std::vector<DriveSummary> drives;      // one per analysed drive, in root-index order
  std::vector<std::string> drive_roots;  // "C:\", same order
  std::unordered_map<std::string, FolderKind> folder_kinds;     // every folder listed
  std::unordered_map<std::string, std::uint64_t> folder_bytes;  // counted bytes directly inside
  // The folder of the last file added and its entry in folder_bytes: a folder's files come one
  // after another, so most files find their folder here without parsing their path.
  std::string last_folder;
  std::uint64_t* last_folder_bytes = nullptr;
  Recoverable recoverable;
  std::uint64_t unreadable_folders = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// A builder with one zeroed drive entry per root.
SummaryBuilder start_summary(std::span<const AnalysisRoot> roots);
// A folder whose listing was opened, with its kind.
void record_folder(SummaryBuilder& builder, std::string path, FolderKind kind);
// One walked file, those of the Quib trash included.
void add_file_to_summary(SummaryBuilder& builder, const WalkedFile& file);

struct SummaryTimes {
  std::string started_at;
  std::string finished_at;
  std::int64_t id = 0;
  std::uint64_t duration_ms = 0;
};
// The summary of the finished totals.
AnalysisSummary finish_analysis_summary(SummaryBuilder builder, SummaryTimes times,
                                        IndexChanges changes);

// At most `limit` heaviest folders below the drive roots, largest first: a folder whose kind
// may be broken down (Plain, Programs, Captures, Downloads, Albums) is replaced by its
// subfolders when its largest subfolder holds at least 0.6 of its bytes; the others are listed
// whole. Equal totals go in descending order of their paths compared component by component.
std::vector<FolderSize> build_analysis_summary(
    const std::unordered_map<std::string, FolderKind>& folder_kinds,
    const std::unordered_map<std::string, std::uint64_t>& folder_bytes,
    std::span<const std::string> drive_roots, std::size_t limit);

// The summary as one compact JSON object, keys in their fixed order, texts in UTF-8 with only
// the quote, the backslash and control characters escaped (invalid bytes as U+FFFD). The same
// text is stored in analisis.resumen, answered by last_analysis and sent with "analysis://done".
std::string analysis_summary_json(const AnalysisSummary& summary);

// Reads a summary written by analysis_summary_json: one JSON object (or the array of its values
// in key order) with only white space around it; every key of every record required, unknown
// keys skipped, a repeated key, a negative or fractional count or a value of the wrong kind
// refused with the reason.
json::Read<AnalysisSummary> read_analysis_summary(std::string_view text);

// "UPDATE analisis SET resumen = ?1, carpetas_sin_leer = ?2 WHERE id = ?3".
db::SqlResult<void> save_analysis_summary(db::Database& db, std::string_view summary_json,
                                          std::uint64_t unreadable_folders, std::int64_t id);

// The newest stored summary ("SELECT resumen FROM analisis ORDER BY id DESC LIMIT 1"): none
// when there is no row or its text does not read as a summary. SQLite failures are returned.
db::SqlResult<std::optional<AnalysisSummary>> load_last_analysis_summary(db::Database& db);

}  // namespace quib::analyzer
