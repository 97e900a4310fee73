// The analysis run. The walk and the writer meet only in the channel; the writer alone touches
// the database, and takes quib.db's write lock only at the end, in short batches.
#include "core/analyzer/run.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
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

  db::SqlResult<void> take(WalkMessage& message) {
    if (auto* folder = std::get_if<WalkFolder>(&message)) {
      if (elapsed(last_emission) >= kProgressInterval) {
        current_folder = text::replace_invalid_utf8(folder->path);
      }
      record_folder(summary, std::move(folder->path), folder->kind.kind);
    } else if (auto* file = std::get_if<WalkedFile>(&message)) {
      if (file->category != FileCategory::PapeleraQuib) {
        TRY(upsert_file_index(index, db,
                              IndexedFile{file->path, file->size, file->modified, file->accessed,
                                          file->in_cloud, file->category},
                              roots[file->root_index].letter));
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
                TRY(load_file_index(db, letters, start_time)),
                start_summary(roots),
                {},
                os().clock().monotonic(),
                ""};

  std::vector<WalkMessage> batch;
  while (receiver.receive_some(batch, kReceiveBatch)) {
    for (WalkMessage& message : batch) {
      if (auto taken = writer.take(message); !taken) {
        // The walk winds down on its own: its next send fails.
        receiver.close();
        if (hooks.walk_result) (void)hooks.walk_result();
        return fail(AnalysisError(std::move(taken).error()));
      }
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

  const IndexChanges changes = TRY(delete_missing_files(writer.index, db, writer.kept_below));
  // The staged rows go in batches, each its own write transaction, so that no other writer waits
  // for long; the last batch also holds the analisis row and the summary, which readers take as
  // the end of the run.
  const std::size_t batch_rows = hooks.apply_batch_rows > 0 ? hooks.apply_batch_rows
                                                            : kApplyBatchRows;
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
