// What the file index's walk and its apply share: the TEMP batch a run stages its changes in, a
// first analysis's rows held in memory, and the secondary indexes that a first analysis drops and
// builds again. Private to src/core/analyzer/index*.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "core/analyzer/index.h"
#include "db/database.h"

namespace quib::analyzer {

// SQLite's storage class of NULL, as Statement::column_type gives it.
inline constexpr int kNullColumn = 5;


inline db::SqlResult<void> bind_optional(db::Statement& stmt, int index,
                                  std::optional<std::int64_t> value) {
  if (value) return stmt.bind(index, *value);
  return stmt.bind_null(index);
}

// A first analysis's new rows (archivos held no row at load, so every walked file is one),
// held in memory instead of the TEMP tables: their paths in blocks of text that never move, the
// rest in fixed slots, and once the walk is over their order by path, in which the apply inserts
// them. For 300,000 files this takes some 20 MB, about what a later run's map of loaded rows
// takes, which a first run does not have.
class HeldRows {
 public:
  static constexpr std::uint8_t kModified = 1, kAccessed = 2, kInCloud = 4;
  struct Row {
    const char* path = nullptr;
    std::uint32_t path_size = 0;
    std::uint8_t letter = 0;  // position in letters()
    std::uint8_t category = 0;
    std::uint8_t flags = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t accessed = 0;
    std::string_view path_view() const { return {path, path_size}; }
  };

  void add(std::string_view path, std::string_view letter, std::uint64_t size,
           std::optional<std::int64_t> modified, std::optional<std::int64_t> accessed,
           bool in_cloud, FileCategory category) {
    const std::size_t at = count_;
    if (at % kChunkRows == 0) chunks_.push_back(std::make_unique<Row[]>(kChunkRows));
    Row& row = chunks_.back()[at % kChunkRows];
    row.path = keep_text(path);
    row.path_size = static_cast<std::uint32_t>(path.size());
    row.letter = letter_position(letter);
    row.category = static_cast<std::uint8_t>(category);
    row.flags = static_cast<std::uint8_t>((modified ? kModified : 0) | (accessed ? kAccessed : 0) |
                                          (in_cloud ? kInCloud : 0));
    row.size = size;
    row.modified = modified.value_or(0);
    row.accessed = accessed.value_or(0);
    ++count_;
    order_.push_back(static_cast<std::uint32_t>(at));
    // Each full run is sorted while the walk still goes on, when the writer waits for files.
    if (order_.size() - runs_.back() == kRunRows) sort_run();
  }

  // Orders the rows as archivos' path index does (SQLite's NOCASE: ASCII letters folded, then
  // bytes), rows of equal paths in the order they came: the last run is sorted, and the sorted
  // runs merged two by two.
  void sort() {
    if (order_.size() > runs_.back()) sort_run();
    const auto before = [this](std::uint32_t a, std::uint32_t b) { return comes_before(a, b); };
    while (runs_.size() > 2) {
      std::vector<std::size_t> merged{0};
      for (std::size_t i = 0; i + 1 < runs_.size(); i += 2) {
        const std::size_t end = i + 2 < runs_.size() ? runs_[i + 2] : runs_[i + 1];
        std::inplace_merge(order_.begin() + static_cast<std::ptrdiff_t>(runs_[i]),
                           order_.begin() + static_cast<std::ptrdiff_t>(runs_[i + 1]),
                           order_.begin() + static_cast<std::ptrdiff_t>(end), before);
        merged.push_back(end);
      }
      runs_ = std::move(merged);
    }
  }

  std::size_t size() const { return count_; }
  // The row at `position` of the sorted order.
  const Row& sorted(std::size_t position) const { return row(order_[position]); }
  std::string_view letter(const Row& row) const { return letters_[row.letter]; }

  void clear() { *this = HeldRows(); }

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
  static constexpr std::size_t kChunkRows = 4096;
  static constexpr std::size_t kRunRows = 4096;

  const Row& row(std::uint32_t at) const { return chunks_[at / kChunkRows][at % kChunkRows]; }

  bool comes_before(std::uint32_t a, std::uint32_t b) const {
    const int order = compare_nocase(row(a).path_view(), row(b).path_view());
    return order != 0 ? order < 0 : a < b;
  }

  // Sorts the rows that came since the last run, which become a run of their own.
  void sort_run() {
    std::sort(order_.begin() + static_cast<std::ptrdiff_t>(runs_.back()), order_.end(),
              [this](std::uint32_t a, std::uint32_t b) { return comes_before(a, b); });
    runs_.push_back(order_.size());
  }

  static int compare_nocase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    // Paths that sort near each other share long beginnings: equal bytes are equal folded, so
    // they are passed over eight at a time.
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t wa = 0;
      std::uint64_t wb = 0;
      std::memcpy(&wa, a.data() + i, 8);
      std::memcpy(&wb, b.data() + i, 8);
      if (wa != wb) break;
    }
    for (; i < n; ++i) {
      const auto ca = static_cast<unsigned char>(text::ascii_lower(a[i]));
      const auto cb = static_cast<unsigned char>(text::ascii_lower(b[i]));
      if (ca != cb) return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }

  const char* keep_text(std::string_view text) {
    if (blocks_.empty() || blocks_.back().size() + text.size() > blocks_.back().capacity()) {
      blocks_.emplace_back().reserve(std::max(kBlockBytes, text.size()));
    }
    std::string& block = blocks_.back();
    const std::size_t at = block.size();
    block.append(text);  // within the reserved room: the block's text never moves
    return block.data() + at;
  }

  std::uint8_t letter_position(std::string_view letter) {
    for (std::size_t i = 0; i < letters_.size(); ++i) {
      if (letters_[i] == letter) return static_cast<std::uint8_t>(i);
    }
    letters_.emplace_back(letter);
    return static_cast<std::uint8_t>(letters_.size() - 1);
  }

  std::vector<std::unique_ptr<Row[]>> chunks_;  // rows in fixed chunks, never copied
  std::size_t count_ = 0;
  std::vector<std::uint32_t> order_;  // row positions, sorted run by run
  // Where each sorted run starts, and where the last one ends: the sorted runs are
  // [runs_[i], runs_[i + 1]).
  std::vector<std::size_t> runs_{0};
  std::vector<std::string> blocks_;
  std::vector<std::string> letters_;  // the roots' letters, a few
};

// The TEMP transaction of the current batch. The statements come from the connection's own
// keeping: each is prepared once per run.
struct IndexState::Staging {
  std::optional<db::Transaction> batch;
  std::size_t batch_rows = 0;
  // archivos held no row at load: a first analysis, whose inserts go into the bare table.
  bool table_was_empty = false;
  // A first analysis's inserts, which skip the TEMP tables.
  HeldRows held;
  std::size_t stored_rows = 0;  // rows of archivos at the start of the run
  // How far the apply has come: the table it is at and the last key applied in it; for the
  // rebuilt indexes, how many of them have been built.
  enum class Phase { Updates, Deletions, Inserts, Indexes, Done };
  Phase phase = Phase::Updates;
  std::int64_t applied_up_to = 0;
  bool indexes_dropped = false;
  std::size_t indexes_built = 0;
};

// The secondary indexes of archivos, as the schema defines them. A first analysis drops them
// for its inserts and builds each again afterwards in a transaction of its own.
inline constexpr std::array<db::Sql, 5> kSecondaryIndexes = {
    "CREATE INDEX IF NOT EXISTS archivos_tamano ON archivos (tamano)",
    "CREATE INDEX IF NOT EXISTS archivos_hash ON archivos (hash) WHERE hash IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS archivos_unidad ON archivos (unidad)",
    "CREATE INDEX IF NOT EXISTS archivos_categoria ON archivos (categoria)",
    "CREATE INDEX IF NOT EXISTS archivos_tamano_nube ON archivos (tamano, en_la_nube)",
};
// Inserts in path order into the table and its path index touch only the last pages of each,
// and SQLite sorts an index's keys in memory up to the page cache's size: a small cache serves
// the load and leaves room for the sorts.
inline constexpr db::Sql kBulkLoadCacheSize = "PRAGMA cache_size = -8192";
inline constexpr db::Sql kDropSecondaryIndexes =
    "DROP INDEX IF EXISTS archivos_tamano; DROP INDEX IF EXISTS archivos_hash; "
    "DROP INDEX IF EXISTS archivos_unidad; DROP INDEX IF EXISTS archivos_categoria; "
    "DROP INDEX IF EXISTS archivos_tamano_nube;";

// Builds any secondary index that is missing (a run that stopped between dropping and building
// them); an index that exists costs no write.
db::SqlResult<void> ensure_secondary_indexes(db::Database& db);
// Commits the open TEMP batch, if any.
db::SqlResult<void> end_batch(IndexState::Staging& staging);

}  // namespace quib::analyzer
