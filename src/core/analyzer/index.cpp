// The incremental file index. Only the run's last step takes quib.db's write lock: everything the
// walk learns is staged in TEMP tables of the run's connection, whose transactions touch the
// temporary database alone, so other writers (the duplicate search, the trash, the watchers)
// carry on while a long walk runs. A first analysis (an empty index) holds its new rows in memory
// instead, sorts them there and inserts them straight from memory in the same bounded batches.
#include "core/analyzer/index.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "base/text.h"
#include "base/win_path.h"
#include "core/analyzer/index_staging.h"
#include "core/analyzer/siphash.h"

namespace quib::analyzer {
namespace {

// An access time that moved less than this is not rewritten by itself.
constexpr std::int64_t kAccessDriftSeconds = 2'592'000;  // 30 days
// SQLite's storage class of text, as Statement::column_type gives it.
constexpr int kTextColumn = 3;

constexpr std::array<std::string_view, kCategoryCount> kCategoryTexts = {
    "fotos", "videos", "documentos", "programas", "sistema", "basura", "otros", "papelera_quib"};

std::optional<std::int64_t> stored_time(std::optional<std::uint64_t> value) {
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// Whether the access time differs enough to be rewritten.
bool access_changed(std::optional<std::int64_t> old_time, std::optional<std::int64_t> new_time) {
  if (old_time.has_value() != new_time.has_value()) return true;
  if (!old_time) return false;
  const std::int64_t drift = *old_time > *new_time ? *old_time - *new_time : *new_time - *old_time;
  return drift > kAccessDriftSeconds;
}

}  // namespace

// A row as the table keeps it: the optional values as flags beside plain numbers.
struct LoadedRows::Slot {
  static constexpr std::uint8_t kUsed = 1, kSeen = 2, kModified = 4, kAccessed = 8, kInCloud = 16,
                                kCategory = 32;
  std::uint64_t key = 0;
  std::int64_t id = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t accessed = 0;
  std::uint8_t flags = 0;
  std::uint8_t category = 0;

  void store(std::uint64_t slot_key, const IndexEntry& entry) {
    key = slot_key;
    id = entry.id;
    size = entry.size;
    modified = entry.modified.value_or(0);
    accessed = entry.accessed.value_or(0);
    category = static_cast<std::uint8_t>(entry.category.value_or(FileCategory::Otros));
    flags = kUsed | (entry.modified ? kModified : 0) | (entry.accessed ? kAccessed : 0) |
            (entry.in_cloud ? kInCloud : 0) | (entry.category ? kCategory : 0);
  }
  IndexEntry entry() const {
    IndexEntry out;
    out.id = id;
    out.size = size;
    if ((flags & kModified) != 0) out.modified = modified;
    if ((flags & kAccessed) != 0) out.accessed = accessed;
    out.in_cloud = (flags & kInCloud) != 0;
    if ((flags & kCategory) != 0) out.category = static_cast<FileCategory>(category);
    return out;
  }
};

LoadedRows::LoadedRows() = default;
LoadedRows::~LoadedRows() = default;
LoadedRows::LoadedRows(LoadedRows&&) noexcept = default;
LoadedRows& LoadedRows::operator=(LoadedRows&&) noexcept = default;

namespace {

// Slots for `count` rows, at most three in four of them used. Any count will do (a key's home
// slot is its remainder), so the table is not rounded up to a power of two: for 300,000 rows it
// takes 19 MB instead of 25.
std::size_t slots_for(std::size_t count) { return count / 3 * 4 + 16; }

// The most rows `slots` slots take.
std::size_t rows_for(std::size_t slots) { return slots / 4 * 3; }

std::size_t home_slot(std::uint64_t key, std::size_t slots) {
  return static_cast<std::size_t>(key % slots);
}

}  // namespace

void LoadedRows::reserve(std::size_t count) {
  const std::size_t slots = slots_for(count);
  const std::size_t old_slots = slots_ ? size_ : 0;
  if (slots <= old_slots) return;
  auto old = std::move(slots_);
  slots_ = std::make_unique<Slot[]>(slots);
  size_ = slots;
  for (std::size_t i = 0; i < old_slots; ++i) {
    if ((old[i].flags & Slot::kUsed) != 0) *find_slot(old[i].key) = old[i];
  }
}

void LoadedRows::grow() { reserve(std::max<std::size_t>(16, used_ * 2)); }

// The slot of `key`, or the empty slot where it would go (linear probing; the keys are hashes).
LoadedRows::Slot* LoadedRows::find_slot(std::uint64_t key) const {
  for (std::size_t at = home_slot(key, size_);; at = at + 1 == size_ ? 0 : at + 1) {
    Slot* slot = &slots_[at];
    if ((slot->flags & Slot::kUsed) == 0 || slot->key == key) return slot;
  }
}

std::optional<std::int64_t> LoadedRows::put(std::uint64_t key, const IndexEntry& entry) {
  if (!slots_ || used_ + 1 > rows_for(size_)) grow();
  Slot* slot = find_slot(key);
  std::optional<std::int64_t> replaced;
  if ((slot->flags & Slot::kUsed) != 0) {
    if (slot->id > entry.id) return entry.id;
    replaced = slot->id;
  } else {
    ++used_;
  }
  slot->store(key, entry);
  return replaced;
}

std::optional<IndexEntry> LoadedRows::take(std::uint64_t key) {
  if (!slots_) return std::nullopt;
  Slot* slot = find_slot(key);
  if ((slot->flags & Slot::kUsed) == 0 || (slot->flags & Slot::kSeen) != 0) return std::nullopt;
  slot->flags |= Slot::kSeen;
  return slot->entry();
}

void LoadedRows::prefetch(std::uint64_t key) const {
  if (slots_) __builtin_prefetch(&slots_[home_slot(key, size_)]);
}

template <class Visit>
void LoadedRows::for_each_unseen(Visit visit) const {
  if (!slots_) return;
  for (std::size_t i = 0; i < size_; ++i) {
    const Slot& slot = slots_[i];
    if ((slot.flags & Slot::kUsed) != 0 && (slot.flags & Slot::kSeen) == 0) visit(slot.entry());
  }
}

void LoadedRows::clear() {
  slots_.reset();
  size_ = 0;
  used_ = 0;
}

IndexState::IndexState() = default;
IndexState::~IndexState() = default;
IndexState::IndexState(IndexState&&) noexcept = default;
IndexState& IndexState::operator=(IndexState&&) noexcept = default;

std::string_view category_text(FileCategory category) {
  return kCategoryTexts[static_cast<std::size_t>(category)];
}

std::optional<FileCategory> parse_category(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  for (std::size_t i = 0; i + 1 < kCategoryTexts.size(); ++i) {
    if (kCategoryTexts[i] == *text) return static_cast<FileCategory>(i);
  }
  return std::nullopt;
}

std::uint64_t path_key_hash(std::string_view path) {
  SipHash13 hash(0, 0);
  if (std::all_of(path.begin(), path.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // Plain ASCII, most paths: lower-cased piece by piece into a buffer on the stack, the same
    // bytes as to_lower gives without making a string of them.
    std::array<char, 64> piece{};
    for (std::size_t at = 0; at < path.size(); at += piece.size()) {
      const std::size_t n = std::min(piece.size(), path.size() - at);
      for (std::size_t i = 0; i < n; ++i) piece[i] = text::ascii_lower(path[at + i]);
      hash.write(std::string_view(piece.data(), n));
    }
  } else {
    hash.write(text::to_lower(path));
  }
  hash.write("\xFF");
  return hash.finish();
}

std::uint64_t walked_path_key(std::string_view path) {
  if (text::valid_utf8(path)) return path_key_hash(path);
  return path_key_hash(text::replace_invalid_utf8(path));
}

namespace {

constexpr char kStageUpdate[] =
    "INSERT INTO temp.indice_cambios (tamano, modificado_unix, categoria, en_la_nube, unidad, "
    "acceso_unix, cambiado, claves, id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr char kStageInsert[] =
    "INSERT INTO temp.indice_nuevos (ruta, unidad, tamano, modificado_unix, categoria, "
    "en_la_nube, acceso_unix) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr char kStageRemoval[] = "INSERT OR IGNORE INTO temp.indice_borrados (id) VALUES (?1)";
constexpr char kReadPath[] = "SELECT ruta FROM archivos WHERE id = ?1";

db::SqlResult<void> create_staging(db::Database& db) {
  drop_index_staging(db);
  return db.execute(
      "CREATE TEMP TABLE indice_cambios (id INTEGER PRIMARY KEY, tamano INTEGER NOT NULL, "
      "modificado_unix INTEGER, categoria TEXT, en_la_nube INTEGER NOT NULL, unidad TEXT, "
      "acceso_unix INTEGER, cambiado INTEGER NOT NULL, claves INTEGER NOT NULL);"
      "CREATE TEMP TABLE indice_nuevos (orden INTEGER PRIMARY KEY, ruta TEXT NOT NULL, "
      "unidad TEXT, tamano INTEGER NOT NULL, modificado_unix INTEGER, categoria TEXT, "
      "en_la_nube INTEGER NOT NULL, acceso_unix INTEGER);"
      "CREATE TEMP TABLE indice_borrados (id INTEGER PRIMARY KEY);"
      "CREATE TEMP TABLE indice_ordenados (orden INTEGER PRIMARY KEY, ruta TEXT NOT NULL, "
      "unidad TEXT, tamano INTEGER NOT NULL, modificado_unix INTEGER, categoria TEXT, "
      "en_la_nube INTEGER NOT NULL, acceso_unix INTEGER);");
}

// The staged inserts in the order of archivos' path index (staged order among equal paths), so
// that the apply adds to the end of that index instead of rewriting its pages in every batch.
// Runs in the TEMP database alone, before the apply takes quib.db's write lock.
db::SqlResult<void> sort_staged_inserts(db::Database& db) {
  auto sorting = TRY(db::Transaction::begin(db));
  TRY(db.execute(
      "INSERT INTO temp.indice_ordenados (ruta, unidad, tamano, modificado_unix, categoria, "
      "en_la_nube, acceso_unix) SELECT ruta, unidad, tamano, modificado_unix, categoria, "
      "en_la_nube, acceso_unix FROM temp.indice_nuevos ORDER BY ruta COLLATE NOCASE, orden;"
      "DELETE FROM temp.indice_nuevos;"));
  return sorting.commit();
}



// Opens the TEMP batch when none is open; commits it once it holds enough rows.
db::SqlResult<void> staged_row(db::Database& db, IndexState::Staging& staging) {
  if (!staging.batch) staging.batch.emplace(TRY(db::Transaction::begin(db)));
  if (++staging.batch_rows >= kStageBatchRows) {
    auto batch = std::move(staging.batch);
    staging.batch.reset();
    staging.batch_rows = 0;
    TRY(batch->commit());
  }
  return {};
}


// Whether the path of row `id` lies strictly inside one of the folders.
db::SqlResult<bool> row_kept(db::Database& db, std::int64_t id,
                             std::span<const std::vector<std::string>> kept_below) {
  auto stmt = TRY(db.prepare(kReadPath));
  TRY(stmt.bind(1, id));
  // A row that vanished meanwhile needs no deletion either.
  if (!TRY(stmt.step())) return true;
  const auto components = winpath::lowercase_components(TRY(stmt.column_text(0)));
  for (const auto& folder : kept_below) {
    if (components.size() > folder.size() && winpath::components_start_with(components, folder)) {
      return true;
    }
  }
  return false;
}

}  // namespace

db::SqlResult<void> ensure_secondary_indexes(db::Database& db) {
  for (const db::Sql& index : kSecondaryIndexes) TRY(db.execute(index));
  return {};
}

db::SqlResult<void> end_batch(IndexState::Staging& staging) {
  if (!staging.batch) return {};
  auto batch = std::move(staging.batch);
  staging.batch.reset();
  staging.batch_rows = 0;
  return batch->commit();
}

void drop_index_staging(db::Database& db) {
  (void)db.execute(
      "DROP TABLE IF EXISTS temp.indice_cambios;"
      "DROP TABLE IF EXISTS temp.indice_nuevos;"
      "DROP TABLE IF EXISTS temp.indice_borrados;"
      "DROP TABLE IF EXISTS temp.indice_ordenados;");
  // A run that failed after dropping the secondary indexes builds them again now; should that
  // fail too, the next run's load does it.
  if (!db.in_transaction()) (void)ensure_secondary_indexes(db);
}

db::SqlResult<IndexState> begin_file_index(db::Database& db, std::string first_seen) {
  IndexState state;
  state.first_seen = std::move(first_seen);
  state.staging = std::make_unique<IndexState::Staging>();
  TRY(ensure_secondary_indexes(db));
  TRY(create_staging(db));
  auto rows = TRY(db.prepare("SELECT count(*) FROM archivos"));
  const std::int64_t count = TRY(rows.step()) ? TRY(rows.column_int64(0)) : 0;
  state.staging->stored_rows = count > 0 ? static_cast<std::size_t>(count) : 0;
  state.staging->table_was_empty = count == 0;
  return state;
}

std::size_t stored_rows(const IndexState& state) { return state.staging->stored_rows; }

LoadSink::LoadSink(std::size_t expected) { loaded_.entries.reserve(expected); }

void LoadSink::put(std::span<const std::pair<std::uint64_t, IndexEntry>> rows) {
  const std::lock_guard lock(mutex_);
  // The slots are far apart in memory: their reads are all started before the first is needed.
  for (const auto& row : rows) loaded_.entries.prefetch(row.first);
  for (const auto& [key, entry] : rows) {
    if (auto left_out = loaded_.entries.put(key, entry)) loaded_.displaced.push_back(*left_out);
  }
}

LoadedIndex LoadSink::take() {
  const std::lock_guard lock(mutex_);
  return std::move(loaded_);
}

db::SqlResult<std::vector<IdRange>> split_file_ids(db::Database& db, std::size_t parts) {
  std::vector<IdRange> ranges;
  if (parts <= 1) {
    ranges.push_back(IdRange{});
    return ranges;
  }
  auto stmt =
      TRY(db.prepare("SELECT (SELECT min(id) FROM archivos), (SELECT max(id) FROM archivos)"));
  if (!TRY(stmt.step()) || stmt.column_type(0) == kNullColumn) {
    ranges.push_back(IdRange{});
    return ranges;
  }
  const std::int64_t lowest = TRY(stmt.column_int64(0));
  const std::int64_t highest = TRY(stmt.column_int64(1));
  // Ids of one run are dense. The width is counted without sign, so that no pair of ids can
  // overflow it, and is 1 at the least, so that no range is empty by construction.
  const auto span = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest);
  const std::uint64_t width = span / parts + 1;
  std::int64_t first = std::numeric_limits<std::int64_t>::min();
  for (std::size_t part = 1; part < parts; ++part) {
    const std::uint64_t offset = width * part - 1;
    if (offset >= span) break;
    const auto last = static_cast<std::int64_t>(static_cast<std::uint64_t>(lowest) + offset);
    ranges.push_back(IdRange{first, last});
    first = last + 1;
  }
  ranges.push_back(IdRange{first, std::nullopt});
  return ranges;
}

db::SqlResult<void> read_file_index_range(db::Database& db, std::span<const std::string> letters,
                                          IdRange range, LoadSink& sink,
                                          const std::atomic<bool>* stop) {
  auto stmt = TRY(db.prepare(
      "SELECT id, ruta, tamano, modificado_unix, categoria, en_la_nube, unidad, acceso_unix "
      "FROM archivos WHERE unidad IS NOT NULL AND id >= ?1 AND id <= ?2"));
  TRY(stmt.bind(1, range.first));
  TRY(stmt.bind(2, range.last.value_or(std::numeric_limits<std::int64_t>::max())));
  constexpr std::size_t kLoadRun = 32;
  constexpr std::size_t kStopCheckRows = 4096;
  std::vector<std::pair<std::uint64_t, IndexEntry>> pending;
  pending.reserve(kLoadRun);
  for (std::size_t row = 1;; ++row) {
    if (stop != nullptr && row % kStopCheckRows == 0 && stop->load()) return {};
    if (!TRY(stmt.step())) break;
    if (stmt.column_type(6) != kTextColumn) continue;
    const std::string_view unidad = TRY(stmt.column_text_view(6));
    bool walked = false;
    for (const std::string& letter : letters) walked = walked || letter == unidad;
    if (!walked) continue;
    IndexEntry entry;
    entry.id = TRY(stmt.column_int64(0));
    const std::string_view ruta = TRY(stmt.column_text_view(1));
    entry.size = static_cast<std::uint64_t>(TRY(stmt.column_int64(2)));
    if (stmt.column_type(3) != kNullColumn) entry.modified = TRY(stmt.column_int64(3));
    entry.category = stmt.column_type(4) == kNullColumn
                         ? std::nullopt
                         : parse_category(TRY(stmt.column_text_view(4)));
    entry.in_cloud = TRY(stmt.column_int64(5)) != 0;
    if (stmt.column_type(7) != kNullColumn) entry.accessed = TRY(stmt.column_int64(7));
    // The rows go in a few dozen at a time, which keeps the sink's lock rarely contended.
    pending.emplace_back(path_key_hash(ruta), entry);
    if (pending.size() == kLoadRun) {
      sink.put(pending);
      pending.clear();
    }
  }
  sink.put(pending);
  return {};
}

db::SqlResult<LoadedIndex> read_file_index(db::Database& db, std::span<const std::string> letters,
                                           std::size_t expected, const std::atomic<bool>* stop) {
  LoadSink sink(expected);
  TRY(read_file_index_range(db, letters, IdRange{}, sink, stop));
  if (stop != nullptr && stop->load()) return LoadedIndex{};
  return sink.take();
}

void adopt_loaded_index(IndexState& state, LoadedIndex loaded) {
  state.entries = std::move(loaded.entries);
  state.displaced = std::move(loaded.displaced);
}

db::SqlResult<void> upsert_file_index(IndexState& state, db::Database& db, const IndexedFile& file,
                                      std::string_view letter) {
  assert(file.category != FileCategory::PapeleraQuib);  // the run never stores the Quib trash
  IndexState::Staging& staging = *state.staging;
  // A valid path, nearly every one, is used as it is; an invalid one is mended into a copy.
  std::string mended;
  if (!text::valid_utf8(file.path)) mended = text::replace_invalid_utf8(file.path);
  const std::string_view path = mended.empty() ? file.path : std::string_view(mended);
  const std::string_view category = category_text(file.category);
  const auto modified = stored_time(file.modified);
  const auto accessed = stored_time(file.accessed);
  if (const auto found = state.entries.take(file.key ? *file.key : path_key_hash(path))) {
    const IndexEntry& entry = *found;
    const bool changed = entry.size != file.size || entry.modified != modified;
    const bool same_rest = entry.category == file.category && entry.in_cloud == file.in_cloud;
    if (!changed && !access_changed(entry.accessed, accessed) && same_rest) return {};
    auto stmt = TRY(db.prepare(kStageUpdate));
    TRY(stmt.bind(1, static_cast<std::int64_t>(file.size)));
    TRY(bind_optional(stmt, 2, modified));
    TRY(stmt.bind(3, category));
    TRY(stmt.bind(4, std::int64_t{file.in_cloud ? 1 : 0}));
    TRY(stmt.bind(5, letter));
    TRY(bind_optional(stmt, 6, accessed));
    TRY(stmt.bind(7, std::int64_t{changed ? 1 : 0}));
    // Whether a column that a secondary index holds changed: a row whose indexed columns stay
    // is updated without rewriting its index entries.
    const bool keys = entry.size != file.size || !same_rest;
    TRY(stmt.bind(8, std::int64_t{keys ? 1 : 0}));
    TRY(stmt.bind(9, entry.id));
    TRY(stmt.run());
    ++state.changes.updated;
    return staged_row(db, staging);
  }
  if (staging.table_was_empty) {
    staging.held.add(path, letter, file.size, modified, accessed, file.in_cloud, file.category);
    ++state.changes.added;
    return {};
  }
  auto stmt = TRY(db.prepare(kStageInsert));
  TRY(stmt.bind(1, path));
  TRY(stmt.bind(2, letter));
  TRY(stmt.bind(3, static_cast<std::int64_t>(file.size)));
  TRY(bind_optional(stmt, 4, modified));
  TRY(stmt.bind(5, category));
  TRY(stmt.bind(6, std::int64_t{file.in_cloud ? 1 : 0}));
  TRY(bind_optional(stmt, 7, accessed));
  TRY(stmt.run());
  ++state.changes.added;
  return staged_row(db, staging);
}

db::SqlResult<IndexChanges> delete_missing_files(
    IndexState& state, db::Database& db, std::span<const std::vector<std::string>> kept_below) {
  IndexState::Staging& staging = *state.staging;
  auto stage_removal = [&](std::int64_t id) -> db::SqlResult<void> {
    auto stmt = TRY(db.prepare(kStageRemoval));
    TRY(stmt.bind(1, id));
    TRY(stmt.run());
    ++state.changes.removed;
    return staged_row(db, staging);
  };
  std::optional<SqliteError> failed;
  state.entries.for_each_unseen([&](const IndexEntry& entry) {
    if (failed) return;
    // Rows below a folder that could not be listed whole were not seen because the run could
    // not look, not because their files are gone.
    auto staged = [&]() -> db::SqlResult<void> {
      if (!kept_below.empty() && TRY(row_kept(db, entry.id, kept_below))) return {};
      return stage_removal(entry.id);
    }();
    if (!staged) failed = std::move(staged).error();
  });
  if (failed) return fail(std::move(*failed));
  for (std::int64_t id : state.displaced) TRY(stage_removal(id));
  state.entries.clear();
  state.displaced.clear();
  TRY(end_batch(staging));
  if (staging.held.size() > 0) {
    staging.held.sort();
  } else if (state.changes.added > 0) {
    TRY(sort_staged_inserts(db));
  }
  return state.changes;
}

}  // namespace quib::analyzer
