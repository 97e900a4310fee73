// The analysis run. The walk and the writer meet only in the channel; the writer alone touches
// the database, and takes quib.db's write lock only at the end, in short batches.
#include "core/analyzer/run.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/settings/settings_store.h"
#include "platform/platform.h"
#include "platform/threads.h"

namespace quib::analyzer {
namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// The page cache of the run's connection while it applies the staged rows: 24 MiB.
constexpr char kApplyCacheSize[] = "PRAGMA cache_size = -24576";
// The apply writes only values the index itself produced (a category text of the seven, a cloud
// flag of 0 or 1), which the table's CHECK constraints would accept: evaluating them again for
// every row costs a third of a first run's inserts.
constexpr char kApplySkipsChecks[] = "PRAGMA ignore_check_constraints = ON";
// The page cache of the connection that reads the stored rows beside the walk: 512 KiB.
constexpr char kLoadCacheSize[] = "PRAGMA cache_size = -512";
// Messages the writer takes from the channel at once.
constexpr std::size_t kReceiveBatch = 256;

// Time since `since` on the monotonic clock; a reading earlier than it counts as none.
std::chrono::steady_clock::duration elapsed(std::chrono::steady_clock::time_point since) {
  const auto now = os().clock().monotonic();
  return now > since ? now - since : std::chrono::steady_clock::duration::zero();
}

std::string letters_json(std::span<const std::string> letters) {
  return nlohmann::json(std::vector<std::string>(letters.begin(), letters.end())).dump();
}

// Walked files that arrived while the stored rows were still being read, kept in the order they
// came in a compact form (a fixed record each, their paths end to end in one text), to be looked
// up once the rows are in. Bounded: once full, the writer waits for the rows.
class ParkedFiles {
 public:
  // At most this many files and path bytes, 3 MiB of records and 3 MiB of paths: with the
  // loaded rows beside them, a run's peak memory stays well within bounds.
  static constexpr std::size_t kMostFiles = 98'304;
  static constexpr std::size_t kMostPathBytes = std::size_t{3} << 20;

  bool full() const { return records_.size() >= kMostFiles || paths_.size() >= kMostPathBytes; }
  void add(const WalkedFile& file) {
    if (records_.empty()) {
      // Pages that are never written cost no memory.
      records_.reserve(kMostFiles);
      paths_.reserve(kMostPathBytes + 4096);
    }
    paths_ += file.path;
    Record record;
    record.size = file.size;
    record.modified = file.modified.value_or(0);
    record.accessed = file.accessed.value_or(0);
    record.path_end = static_cast<std::uint32_t>(paths_.size());
    record.root_index = static_cast<std::uint16_t>(file.root_index);
    record.category = static_cast<std::uint8_t>(file.category);
    record.flags = static_cast<std::uint8_t>((file.modified ? kHasModified : 0) |
                                             (file.accessed ? kHasAccessed : 0) |
                                             (file.in_cloud ? kInCloud : 0));
    records_.push_back(record);
  }
  // Calls `visit(file, root_index)` for each file in the order they came, stopping at the first
  // failure; then frees what the files took.
  template <class Visit>
  db::SqlResult<void> drain(Visit visit) {
    std::size_t start = 0;
    for (const Record& record : records_) {
      IndexedFile file;
      file.path = std::string_view(paths_).substr(start, record.path_end - start);
      start = record.path_end;
      file.size = record.size;
      if ((record.flags & kHasModified) != 0) file.modified = record.modified;
      if ((record.flags & kHasAccessed) != 0) file.accessed = record.accessed;
      file.in_cloud = (record.flags & kInCloud) != 0;
      file.category = static_cast<FileCategory>(record.category);
      TRY(visit(file, record.root_index));
    }
    std::vector<Record>().swap(records_);
    std::string().swap(paths_);
    return {};
  }

 private:
  static constexpr std::uint8_t kHasModified = 1, kHasAccessed = 2, kInCloud = 4;
  // The path's key is not kept: upsert_file_index makes it again from the path.
  struct Record {
    std::uint64_t size = 0;
    std::uint64_t modified = 0;
    std::uint64_t accessed = 0;
    std::uint32_t path_end = 0;
    std::uint16_t root_index = 0;
    std::uint8_t category = 0;
    std::uint8_t flags = 0;
  };
  std::vector<Record> records_;
  std::string paths_;
};

// The stored rows read on read-only connections of their own, on threads beside the walk and the
// writer, so that the walk's first files need not wait behind the whole load. With processors to
// spare, several readers share the table's ids, each a range of its own: the load is what a run
// with nothing changed waits for.
class BackgroundLoad {
 public:
  BackgroundLoad() = default;
  BackgroundLoad(const BackgroundLoad&) = delete;
  BackgroundLoad& operator=(const BackgroundLoad&) = delete;
  // A load still going when the run ends early stops at its next check.
  ~BackgroundLoad() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }

  // Starts reading with `readers` connections at most; false when the thread could not be made
  // (the caller then reads itself).
  bool start(std::string path, std::vector<std::string> letters, std::size_t expected,
             std::size_t readers, std::function<void()> before_reading) {
    try {
      thread_ = std::jthread([this, path = std::move(path), letters = std::move(letters), expected,
                              readers, before_reading = std::move(before_reading)] {
        platform::name_current_thread("quib-indice-0");
        if (before_reading) before_reading();
        result_ = read_all(path, letters, expected, readers);
        done_.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }
  bool started() const { return thread_.joinable(); }
  // Whether take() would return at once.
  bool ready() const { return done_.load(std::memory_order_acquire); }
  // Waits for the end of the load: the rows, the SQLite failure, or nothing when the connection
  // could not be opened.
  std::optional<db::SqlResult<LoadedIndex>> take() {
    thread_.join();
    return std::move(result_);
  }

 private:
  // One reader's connection: one pass over its rows in order needs no cache to speak of.
  static db::SqlResult<db::Database> open_reader(const std::string& path) {
    db::Database reader = TRY(db::open_read_only_connection(path));
    TRY(reader.execute(kLoadCacheSize));
    return reader;
  }

  std::optional<db::SqlResult<LoadedIndex>> read_all(const std::string& path,
                                                     std::span<const std::string> letters,
                                                     std::size_t expected, std::size_t readers) {
    auto opened = open_reader(path);
    if (!opened) return std::nullopt;
    db::Database& reader = *opened;
    auto ranges = split_file_ids(reader, readers);
    if (!ranges) return fail(std::move(ranges).error());
    LoadSink sink(expected);
    // Every range but the first on a thread of its own, each with its connection; a range whose
    // thread or connection could not be had is read here afterwards.
    struct Helper {
      IdRange range;
      std::optional<db::SqlResult<void>> read;  // none: not read
      std::jthread thread;
    };
    std::vector<Helper> helpers(ranges->size() - 1);
    for (std::size_t i = 0; i < helpers.size(); ++i) {
      Helper& helper = helpers[i];
      helper.range = (*ranges)[i + 1];
      try {
        helper.thread = std::jthread([&, &helper = helper, i] {
          platform::name_current_thread(fmt::format("quib-indice-{}", i + 1));
          if (auto connection = open_reader(path)) {
            helper.read = read_file_index_range(*connection, letters, helper.range, sink, &stop_);
          }
        });
      } catch (const std::system_error&) {
        // Read below, on this thread.
      }
    }
    db::SqlResult<void> read =
        read_file_index_range(reader, letters, ranges->front(), sink, &stop_);
    for (Helper& helper : helpers) {
      if (helper.thread.joinable()) helper.thread.join();
    }
    if (!read) return fail(std::move(read).error());
    for (Helper& helper : helpers) {
      if (!helper.read)
        helper.read = read_file_index_range(reader, letters, helper.range, sink, &stop_);
      if (!*helper.read) return fail(std::move(*helper.read).error());
    }
    return sink.take();
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::optional<db::SqlResult<LoadedIndex>> result_;
  std::jthread thread_;
};

// What the writer keeps while messages arrive.
struct Writer {
  db::Database& db;
  std::span<const AnalysisRoot> roots;
  const RunHooks& hooks;
  IndexState index;
  SummaryBuilder summary;
  // Folders that could not be listed whole: the rows below them are kept.
  std::vector<std::vector<std::string>> kept_below;
  std::chrono::steady_clock::time_point last_emission;
  std::string current_folder;
  // The stored rows when they are read beside the walk, and the files that came before them.
  BackgroundLoad* load = nullptr;
  ParkedFiles parked;

  db::SqlResult<void> upsert(const IndexedFile& file, std::uint32_t root_index) {
    return upsert_file_index(index, db, file, roots[root_index].letter);
  }

  // Takes in the stored rows read beside the walk (reading them on the run's connection when
  // the reader could not be opened), then looks up the files that came meanwhile.
  db::SqlResult<void> finish_load(std::span<const std::string> letters) {
    if (load == nullptr) return {};
    auto result = load->take();
    load = nullptr;
    adopt_loaded_index(index, result ? TRY(std::move(*result))
                                     : TRY(read_file_index(db, letters, stored_rows(index))));
    return parked.drain([&](const IndexedFile& file, std::uint32_t root_index) {
      return upsert(file, root_index);
    });
  }

  db::SqlResult<void> take(WalkMessage& message) {
    if (auto* folder = std::get_if<WalkFolder>(&message)) {
      if (elapsed(last_emission) >= kProgressInterval) {
        current_folder = text::replace_invalid_utf8(folder->path);
      }
      record_folder(summary, std::move(folder->path), folder->kind.kind);
    } else if (auto* file = std::get_if<WalkedFile>(&message)) {
      if (file->category != FileCategory::PapeleraQuib) {
        if (load != nullptr) {
          parked.add(*file);
        } else {
          TRY(upsert(IndexedFile{file->path, file->size, file->modified, file->accessed,
                                 file->in_cloud, file->category, file->key},
                     file->root_index));
        }
      }
      add_file_to_summary(summary, *file);
    } else if (auto* unreadable = std::get_if<WalkUnreadable>(&message)) {
      ++summary.unreadable_folders;
      kept_below.push_back(winpath::lowercase_components(unreadable->path));
    } else if (auto* cut = std::get_if<WalkCutShort>(&message)) {
      kept_below.push_back(winpath::lowercase_components(cut->path));
    }
    if (elapsed(last_emission) >= kProgressInterval) {
      if (hooks.progress)
        hooks.progress(AnalysisProgress{summary.files, summary.bytes, current_folder});
      last_emission = os().clock().monotonic();
    }
    return {};
  }
};

// Drops the staging tables however the run ends.
struct StagingCleanup {
  db::Database& db;
  ~StagingCleanup() { drop_index_staging(db); }
};

db::SqlResult<std::int64_t> insert_analysis_row(db::Database& db, std::string_view start_time,
                                                std::string_view end_time,
                                                std::string_view unidades, std::uint64_t files,
                                                std::uint64_t bytes) {
  auto stmt = TRY(db.prepare(
      "INSERT INTO analisis (inicio, fin, unidades, archivos, bytes, carpetas_sin_leer, resumen) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 0, '{}')"));
  TRY(stmt.bind(1, start_time));
  TRY(stmt.bind(2, end_time));
  TRY(stmt.bind(3, unidades));
  TRY(stmt.bind(4, static_cast<std::int64_t>(files)));
  TRY(stmt.bind(5, static_cast<std::int64_t>(bytes)));
  TRY(stmt.run());
  return db.last_insert_rowid();
}

}  // namespace

std::size_t analysis_reader_count(unsigned processors) {
  return std::clamp<std::size_t>(processors / 2, 1, 4);
}

std::string AnalysisError::text() const {
  struct Visitor {
    std::string operator()(const Cancelled&) const { return std::string(kAnalysisCancelled); }
    std::string operator()(const OpenDatabase& e) const { return e.error.text(); }
    std::string operator()(const Database& e) const {
      return fmt::format(fmt::runtime(kAnalysisDatabaseError), e.error.text());
    }
    std::string operator()(const Message& e) const { return e.text; }
  };
  return std::visit(Visitor{}, value_);
}

AnalysisResult<AnalysisSummary> run_analysis(db::Database& db, std::span<const AnalysisRoot> roots,
                                             WalkReceiver receiver,
                                             std::chrono::steady_clock::time_point start_instant,
                                             std::string start_time, const RunHooks& hooks) {
  StagingCleanup cleanup{db};
  std::vector<std::string> letters;
  for (const AnalysisRoot& root : roots) letters.push_back(root.letter);

  // The index is read without a write transaction; what changed is staged until the end.
  Writer writer{db,
                roots,
                hooks,
                TRY(begin_file_index(db, start_time)),
                start_summary(roots),
                {},
                os().clock().monotonic(),
                "",
                nullptr,
                {}};
  // The stored rows are read beside the walk where a connection of their own can be had;
  // otherwise here, before the first message.
  BackgroundLoad load;
  if (stored_rows(writer.index) > 0) {
    if (!hooks.reader_path.empty() &&
        load.start(hooks.reader_path, letters, stored_rows(writer.index), hooks.load_readers,
                   hooks.before_reading_rows)) {
      writer.load = &load;
    } else {
      adopt_loaded_index(writer.index,
                         TRY(read_file_index(db, letters, stored_rows(writer.index))));
    }
  }

  // A failure while the walk runs: the walk winds down on its own, its next send failing.
  auto stop_walk = [&](SqliteError error) -> AnalysisResult<AnalysisSummary> {
    receiver.close();
    if (hooks.walk_result) (void)hooks.walk_result();
    return fail(AnalysisError(std::move(error)));
  };
  std::vector<WalkMessage> batch;
  while (receiver.receive_some(batch, kReceiveBatch)) {
    // The rows are taken in as soon as they are all read, or when the files waiting for them
    // fill their room.
    if (writer.load != nullptr && (writer.load->ready() || writer.parked.full())) {
      if (auto finished = writer.finish_load(letters); !finished) {
        return stop_walk(std::move(finished).error());
      }
    }
    // The loaded rows are far apart in memory: their reads are started for the whole batch
    // before the first is needed.
    if (writer.load == nullptr) {
      for (const WalkMessage& message : batch) {
        const auto* file = std::get_if<WalkedFile>(&message);
        if (file != nullptr && file->key) writer.index.entries.prefetch(*file->key);
      }
    }
    for (WalkMessage& message : batch) {
      if (auto taken = writer.take(message); !taken) return stop_walk(std::move(taken).error());
    }
  }
  // The channel has closed: decide once the walk's own result is known.
  if (hooks.walk_result) {
    if (auto failure = hooks.walk_result())
      return fail(AnalysisError(AnalysisError::Message{*failure}));
  }
  if (hooks.cancel != nullptr && hooks.cancel->load()) {
    return fail(AnalysisError(AnalysisError::Cancelled{}));
  }

  // Only now are the stored rows needed whole: the files that came before them are looked up.
  TRY(writer.finish_load(letters));
  const IndexChanges changes = TRY(delete_missing_files(writer.index, db, writer.kept_below));
  // The staged rows go in batches, each its own write transaction, so that no other writer waits
  // for long; the last batch also holds the analisis row and the summary, which readers take as
  // the end of the run.
  const std::size_t batch_rows =
      hooks.apply_batch_rows > 0 ? hooks.apply_batch_rows : kApplyBatchRows;
  // The apply touches every page of archivos and its indexes that a changed row lives on; with
  // SQLite's 2 MB default a first run spills and reads pages back again and again. The map of
  // loaded rows is spent by now, so the cache may take its place in memory.
  TRY(db.execute(kApplyCacheSize));
  TRY(db.execute(kApplySkipsChecks));
  for (;;) {
    auto transaction = TRY(db::Transaction::begin(db, db::TransactionKind::Immediate));
    if (!TRY(apply_index_batch(writer.index, db, batch_rows))) {
      TRY(transaction.commit());
      if (hooks.between_batches) hooks.between_batches();
      continue;
    }
    const std::string end_time = format_rfc3339_utc(os().clock().now());
    const auto duration = elapsed(start_instant);
    const auto duration_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    const std::int64_t id = TRY(insert_analysis_row(db, start_time, end_time, letters_json(letters),
                                                    writer.summary.files, writer.summary.bytes));
    const std::uint64_t unreadable = writer.summary.unreadable_folders;
    AnalysisSummary summary = finish_analysis_summary(
        std::move(writer.summary), SummaryTimes{start_time, end_time, id, duration_ms}, changes);
    TRY(save_analysis_summary(db, analysis_summary_json(summary), unreadable, id));
    TRY(transaction.commit());
    return summary;
  }
}

AnalysisResult<AnalysisSummary> walk_analysis_folders(
    std::string_view db_path, const std::atomic<bool>& cancel,
    const std::function<void(const AnalysisProgress&)>& progress) {
  auto opened = db::open_database(db_path);
  if (!opened) return fail(AnalysisError(AnalysisError::OpenDatabase{opened.error()}));
  db::Database db = std::move(*opened);

  const std::string system_root = core::system_drive() + "\\";
  const std::vector<core::DriveInfo> drives = core::all_drives();
  const std::string library_root = TRY(settings::library_root(db, drives));
  std::vector<AnalysisRoot> roots;
  for (const core::DriveInfo& drive : drives) {
    if (drive.kind == core::DriveKind::Fixed) roots.push_back({drive.root, drive.letter});
  }
  const ClassifyContext classify = classify_context(system_root, library_root);
  const unsigned workers = analysis_worker_count(platform::processor_count());

  const auto start_instant = os().clock().monotonic();
  std::string start_time = format_rfc3339_utc(os().clock().now());

  auto [sender, receiver] = make_channel<WalkMessage>(kWalkChannelCapacity);
  std::optional<std::string> walk_failure;
  std::jthread walk;
  try {
    walk = std::jthread([&, sender = std::move(sender)]() mutable {
      try {
        walk_failure = build_analysis_pool(roots, classify, cancel, workers, std::move(sender));
      } catch (...) {
        // Only the standard library throws here (out of memory); the walk ends as failed.
        walk_failure = std::string(kWalkJobFailed);
      }
    });
  } catch (const std::system_error& e) {
    // The sending end went with the thread that was never made: the channel is closed.
    walk_failure = fmt::format(fmt::runtime(kPoolFailed), e.code().message());
  }
  RunHooks hooks;
  hooks.reader_path = std::string(db_path);
  hooks.load_readers = analysis_reader_count(platform::processor_count());
  hooks.cancel = &cancel;
  hooks.progress = progress;
  hooks.walk_result = [&]() -> std::optional<std::string> {
    if (walk.joinable()) walk.join();
    return walk_failure;
  };
  return run_analysis(db, roots, std::move(receiver), start_instant, std::move(start_time), hooks);
}

void analysis_thread(std::string db_path, std::atomic<bool>& running,
                     const std::atomic<bool>& cancel, const AnalysisReporter& reporter) {
  platform::name_current_thread("quib-analisis");
  auto result = walk_analysis_folders(db_path, cancel, reporter.progress);
  running.store(false);
  AnalysisOutcome outcome;
  if (result) {
    outcome.status = AnalysisOutcome::Status::Completed;
    outcome.summary = std::move(*result);
  } else if (result.error().cancelled()) {
    outcome.status = AnalysisOutcome::Status::Cancelled;
  } else {
    outcome.status = AnalysisOutcome::Status::Failed;
    outcome.message = fmt::format(fmt::runtime(kAnalysisNotFinished), result.error().text());
  }
  if (reporter.done) reporter.done(outcome);
}

}  // namespace quib::analyzer
