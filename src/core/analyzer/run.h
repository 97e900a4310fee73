// The analysis run: every fixed drive walked in parallel into the file index, and one analisis
// row holding the run's summary. A cancelled run, or one whose walk failed, leaves the database
// as it was.
//
// The run's writer stages the index changes while the walk goes on and takes quib.db's write
// lock only at the end, for the set-based apply in batches of bounded size, each its own
// transaction; the last one also writes the analisis row and the summary. A failure during the
// apply leaves the batches already committed: index rows brought up to date, which the next run
// takes as they are, and no analisis row.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "core/analyzer/summary.h"
#include "core/analyzer/walk.h"
#include "db/database.h"
#include "db/open.h"

namespace quib::analyzer {

inline constexpr std::string_view kAnalysisCancelled = "análisis cancelado";
inline constexpr std::string_view kAnalysisDatabaseError = "error de la base de datos: {}";
inline constexpr std::string_view kAnalysisNotFinished = "No se pudo terminar el análisis: {}.";

// The error of a run.
class AnalysisError {
 public:
  struct Cancelled {};
  struct OpenDatabase {
    db::DbError error;
  };
  struct Database {
    SqliteError error;
  };
  struct Message {
    std::string text;
  };
  using Variant = std::variant<Cancelled, OpenDatabase, Database, Message>;

  AnalysisError(Variant value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  AnalysisError(SqliteError error) : value_(Database{std::move(error)}) {}  // NOLINT

  const Variant& value() const { return value_; }
  bool cancelled() const { return std::holds_alternative<Cancelled>(value_); }
  // "análisis cancelado", the DbError's text, "error de la base de datos: {}" with SQLite's
  // text, or the message itself.
  std::string text() const;

 private:
  Variant value_;
};

template <class T>
using AnalysisResult = Result<T, AnalysisError>;

// What "analysis://progress" carries.
struct AnalysisProgress {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::string current_folder;  // "" until one is shown
  bool operator==(const AnalysisProgress&) const = default;
};

// What "analysis://done" carries.
struct AnalysisOutcome {
  enum class Status { Completed, Cancelled, Failed };
  Status status = Status::Failed;
  std::optional<AnalysisSummary> summary;  // Completed
  std::string message;                     // Failed: "No se pudo terminar el análisis: {}."
};

// How a run reports: progress at most once per 250 ms, and its outcome once.
struct AnalysisReporter {
  std::function<void(const AnalysisProgress&)> progress;
  std::function<void(const AnalysisOutcome&)> done;
};

// What the writer is told besides its connection and its messages.
struct RunHooks {
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(const AnalysisProgress&)> progress;
  // Waits for the walk's end and gives its failure text, if any (called once the channel has
  // closed, before the run decides between committing and dropping).
  std::function<std::optional<std::string>()> walk_result;
  // Staged rows per write transaction of the apply; 0 for kApplyBatchRows.
  std::size_t apply_batch_rows = 0;
  // Called after each committed batch of the apply but the last, with quib.db's lock free.
  std::function<void()> between_batches;
  // The Windows path of quib.db, when the stored rows are to be read on a read-only connection
  // of their own beside the walk; empty: the run's connection reads them before the first
  // message is taken.
  std::string reader_path;
  // Connections that read the stored rows beside the walk, each a range of ids of its own.
  std::size_t load_readers = 1;
  // Called on the thread that reads the stored rows beside the walk, before it reads them.
  std::function<void()> before_reading_rows;
};

// Connections that read the stored rows of a run beside its walk on a machine of `processors`:
// half of them, one to four.
std::size_t analysis_reader_count(unsigned processors);

// The run's writer: loads the index of the roots' letters, takes the walk's messages until the
// channel closes (staging index changes and feeding the summary; files of the Quib trash are
// counted, never stored), then, unless the walk failed or `cancel` is set, applies the changes
// in batches, each its own write transaction, the last of which also inserts the analisis row
// and stores the summary. Rows below
// folders that could not be listed whole are kept. Progress is reported at most once per
// 250 ms of the platform's monotonic clock.
AnalysisResult<AnalysisSummary> run_analysis(db::Database& db, std::span<const AnalysisRoot> roots,
                                             WalkReceiver receiver,
                                             std::chrono::steady_clock::time_point start_instant,
                                             std::string start_time, const RunHooks& hooks);

// Prepares a run over the database at `db_path` (its own connection, the fixed drives in letter
// order, the library root, the classification context, the worker count), walks on its own
// thread and writes on the calling one.
AnalysisResult<AnalysisSummary> walk_analysis_folders(
    std::string_view db_path, const std::atomic<bool>& cancel,
    const std::function<void(const AnalysisProgress&)>& progress);

// The analysis thread's body: names the thread "quib-analisis", runs walk_analysis_folders,
// clears `running`, then reports the outcome.
void analysis_thread(std::string db_path, std::atomic<bool>& running,
                     const std::atomic<bool>& cancel, const AnalysisReporter& reporter);

}  // namespace quib::analyzer
