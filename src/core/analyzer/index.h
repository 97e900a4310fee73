// The file index (table archivos): one row per file that an analysis has seen on a fixed drive,
// brought up to date incrementally by each run, and the category vocabulary stored in it.
//
// A run loads the rows of the drives it walks into a map of 64-bit path keys, stages what
// changed in TEMP tables of its own connection while the walk goes on (those writes lock nothing
// of quib.db), and applies the staged rows at its end in short write transactions of bounded
// size, so that other writers get through between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/database.h"

namespace quib::analyzer {

// Staged rows per TEMP transaction of a run.
inline constexpr std::size_t kStageBatchRows = 4096;
// Staged rows applied to archivos per write transaction at the end of a run.
inline constexpr std::size_t kApplyBatchRows = 16384;

// The categories of files, in the order of the summary's totals.
enum class FileCategory : std::uint8_t {
  Fotos,
  Videos,
  Documentos,
  Programas,
  Sistema,
  Basura,
  Otros,
  PapeleraQuib,  // inside the Quib trash: counted by the analysis, never stored
};
inline constexpr std::size_t kCategoryCount = 8;

// "fotos", "videos", "documentos", "programas", "sistema", "basura", "otros", "papelera_quib".
std::string_view category_text(FileCategory category);
// The category of one of the seven stored texts; nothing for NULL and any other text
// ("papelera_quib" is never stored, so it reads as nothing too).
std::optional<FileCategory> parse_category(std::optional<std::string_view> text);

// The map key of a path: SipHash-1-3 with both keys 0 over the path lower-cased (Unicode lower
// case) as UTF-8, followed by one byte 0xFF. Paths that differ only in letter case share it.
std::uint64_t path_key_hash(std::string_view path);
// The key under which the index looks up a walked path: path_key_hash of the path, with invalid
// UTF-8 first mended as the stored row's path is.
std::uint64_t walked_path_key(std::string_view path);

// One loaded row.
struct IndexEntry {
  std::int64_t id = 0;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // modificado_unix
  std::optional<std::int64_t> accessed;  // acceso_unix
  bool in_cloud = false;
  std::optional<FileCategory> category;  // none for NULL or an unknown text
};

// The loaded rows by path key: one open-addressed table of compact slots, so that the load and
// each walked file's lookup touch one place in memory instead of a list node of their own.
// A row found by a walked file is marked seen, and is then no longer found.
class LoadedRows {
 public:
  LoadedRows();
  ~LoadedRows();
  LoadedRows(LoadedRows&&) noexcept;
  LoadedRows& operator=(LoadedRows&&) noexcept;

  // Room for `count` rows without growing.
  void reserve(std::size_t count);
  // Stores the row under `key` unless a row of a higher id holds it: the id of the row left out
  // (the one that held the key, or this one), when two rows met on the key.
  std::optional<std::int64_t> put(std::uint64_t key, const IndexEntry& entry);
  // The unseen row of `key`, now marked seen; nothing when none.
  std::optional<IndexEntry> take(std::uint64_t key);
  // Asks the processor to start reading the slot of `key`, which a take() will soon need.
  void prefetch(std::uint64_t key) const;
  // Calls `visit(entry)` for every row not yet seen.
  template <class Visit>
  void for_each_unseen(Visit visit) const;
  void clear();

  struct Slot;

 private:
  Slot* find_slot(std::uint64_t key) const;
  void grow();

  std::unique_ptr<Slot[]> slots_;
  std::size_t size_ = 0;  // slot count, 0 with no slots
  std::size_t used_ = 0;
};

struct IndexChanges {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  bool operator==(const IndexChanges&) const = default;
};

// A walked file as the index stores it.
struct IndexedFile {
  std::string_view path;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // seconds since 1970, absent before 1970
  std::optional<std::uint64_t> accessed;
  bool in_cloud = false;
  FileCategory category = FileCategory::Otros;
  std::optional<std::uint64_t> key;  // walked_path_key(path), when the caller has it already
};

// The rows of one run: what load_file_index read and the other operations share. Belongs to
// the run's writer thread; it holds a transaction of the run's connection and must end before
// it.
struct IndexState {
  IndexState();
  ~IndexState();
  IndexState(IndexState&&) noexcept;
  IndexState& operator=(IndexState&&) noexcept;

  std::string first_seen;  // the run's start time, visto_en of every inserted row
  LoadedRows entries;
  // Rows whose key a later row of the same key took at load: deleted with the unseen rows.
  std::vector<std::int64_t> displaced;
  IndexChanges changes;

  struct Staging;
  std::unique_ptr<Staging> staging;
};

// The stored rows of the walked drives, read on any connection: what a run takes into its
// IndexState once they are all read.
struct LoadedIndex {
  LoadedRows entries;
  std::vector<std::int64_t> displaced;
};

// Starts a run's index on its connection: creates the run's empty TEMP staging tables and counts
// the rows of archivos, with no row loaded yet. Writes nothing to quib.db, except that it builds
// any secondary index of archivos that is missing (left so by a run that failed part-way). SQLite
// failures are returned.
db::SqlResult<IndexState> begin_file_index(db::Database& db, std::string first_seen);
// The rows of archivos when begin_file_index counted them (0 for an empty table).
std::size_t stored_rows(const IndexState& state);
// Reads the rows whose unidad is one of `letters` (byte for byte; NULL never matches), room made
// for `expected` of them. Of two rows with one key, the one with the higher id stays in the map
// and the other is `displaced`. Reads only; stops early with nothing but an empty result when
// `stop` turns true (checked every few thousand rows). SQLite failures are returned.
db::SqlResult<LoadedIndex> read_file_index(db::Database& db, std::span<const std::string> letters,
                                           std::size_t expected,
                                           const std::atomic<bool>* stop = nullptr);

// Rows read by several threads at once, each over ids of its own, into one map. Which thread
// puts a key first does not matter: the row with the higher id stays, as in read_file_index.
class LoadSink {
 public:
  explicit LoadSink(std::size_t expected);
  // Puts rows keyed by path under the sink's lock.
  void put(std::span<const std::pair<std::uint64_t, IndexEntry>> rows);
  // What the readers put; called once they have all ended.
  LoadedIndex take();

 private:
  std::mutex mutex_;
  LoadedIndex loaded_;
};

// The ids of archivos in [first, last], `last` absent for no upper bound.
struct IdRange {
  std::int64_t first = std::numeric_limits<std::int64_t>::min();
  std::optional<std::int64_t> last;
};
// The ids of archivos split into `parts` ranges of about equal width, from its lowest and highest
// id on `db`: the first range has no lower bound and the last no upper one, so that rows written
// meanwhile by another connection fall in one of them. One range when the table is empty.
db::SqlResult<std::vector<IdRange>> split_file_ids(db::Database& db, std::size_t parts);
// Reads the rows of read_file_index whose ids lie in `range` into `sink`, a few dozen at a time.
// Stops early, having put only some, when `stop` turns true. SQLite failures are returned.
db::SqlResult<void> read_file_index_range(db::Database& db, std::span<const std::string> letters,
                                          IdRange range, LoadSink& sink,
                                          const std::atomic<bool>* stop = nullptr);
// Takes the loaded rows into the run's state, before the first upsert_file_index.
void adopt_loaded_index(IndexState& state, LoadedIndex loaded);

// Marks the file's key as seen and stages what its row needs: nothing when the loaded row
// agrees with it (an access time within 30 days of the stored one counts as agreeing), an
// update of the row by id (its hashes cleared when the size or the modification time changed),
// or an insert (which, meeting an existing row of the same path without regard to ASCII case,
// updates that row and clears its hashes). Writes only the TEMP staging tables, in batches,
// with statements prepared once per connection; when archivos held no row at load (a first
// analysis), the inserts are held in memory instead and write nothing until the apply.
db::SqlResult<void> upsert_file_index(IndexState& state, db::Database& db, const IndexedFile& file,
                                      std::string_view letter);

// Stages the deletion of every row of the walked drives that the run did not see, except those
// that lie strictly inside one of `kept_below` (lower-cased components of folders the run could
// not list whole), and of the displaced rows. Ends the staging's open batch and sorts the staged
// inserts by path (without regard to ASCII case; staged order among equal paths), in the TEMP
// database alone or, for the inserts held in memory, there. Returns the run's counts: added, updated, and removed = the rows staged for
// deletion.
db::SqlResult<IndexChanges> delete_missing_files(
    IndexState& state, db::Database& db, std::span<const std::vector<std::string>> kept_below);

// Applies the next at most `batch_rows` staged rows to archivos, set-based, in the caller's
// write transaction: first the updates by id, then the deletions, then the inserts in path
// order. True once every staged row has been applied. A caller commits between calls so that
// no transaction holds quib.db's write lock for long; a reader between two of them sees some
// rows of the run and the rest as the previous run left them, which the next run brings up to
// date like any other change. When archivos held no row at load and the inserts fill more than
// one batch, the first insert batch drops the table's secondary indexes and, after the last
// insert, each later call builds one of them again, so that between batches a reader sees the
// same rows without those indexes. Drops nothing from the table otherwise.
db::SqlResult<bool> apply_index_batch(IndexState& state, db::Database& db, std::size_t batch_rows);

// Drops the run's staging tables (a run that failed or was cancelled; the end of any run) and,
// outside a transaction, builds any secondary index of archivos that a failed apply left
// missing.
void drop_index_staging(db::Database& db);

}  // namespace quib::analyzer
