// The analysis command bodies. The core reports plain records; this layer writes their JSON and
// sends it through the invocation's event sink.
#include "commands/analysis_commands.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "db/open.h"

namespace quib::commands {

using Json = nlohmann::ordered_json;

// Runs an analysis on a background thread and reports it through events, while the command that
// started it returns at once. Progress and outcome records pass from the analyzer through the
// reporter's callbacks, become JSON text here and go to the event sink. The shared running flag
// admits one run at a time and the shared cancel flag asks it to stop. The last stored summary is
// read separately, on the start-up connection.
std::string analysis_progress_json(const analyzer::AnalysisProgress& progress) {
  Json out = Json::object();
  out["files"] = progress.files;
  out["bytes"] = progress.bytes;
  out["currentFolder"] = progress.current_folder;
  // Bytes that are not valid UTF-8 are replaced; the default handler would throw on the thread
  // that reports.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string analysis_outcome_json(const analyzer::AnalysisOutcome& outcome) {
  using Status = analyzer::AnalysisOutcome::Status;
  switch (outcome.status) {
    case Status::Completed:
      // A completed run without a summary leaves the switch and is written in the failed form
      // below, with its message.
      if (outcome.summary) {
        // The summary is already JSON text, so it is joined as it is; putting it in a Json value
        // would quote it as a string.
        return R"({"status":"completed","summary":)" +
               analyzer::analysis_summary_json(*outcome.summary) + "}";
      }
      break;
    case Status::Cancelled:
      return R"({"status":"cancelled"})";
    case Status::Failed:
      break;
  }
  Json out = Json::object();
  out["status"] = "failed";
  out["message"] = outcome.message;
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Answer start_analysis(AnalysisControl& control, const AppPaths& paths, EmitFn emit) {
  // The exchange tests and sets in one step, so of two simultaneous starts one is refused. The
  // cancel flag is reset only after this, or a refused start would wipe a cancel meant for the
  // current run.
  if (control.running->exchange(true)) return reject(std::string(kAnalysisAlreadyRunning));
  control.cancel->store(false);
  std::lock_guard lock(control.thread_mutex);
  // The previous run cleared `running` before its last event: its thread is ending.
  if (control.thread.joinable()) control.thread.join();
  analyzer::AnalysisReporter reporter;
  // The callbacks hold their own copy of the sink, because they run after this function has
  // returned.
  reporter.progress = [emit](const analyzer::AnalysisProgress& progress) {
    if (emit) emit(kAnalysisProgressEvent, analysis_progress_json(progress));
  };
  reporter.done = [emit](const analyzer::AnalysisOutcome& outcome) {
    if (emit) emit(kAnalysisDoneEvent, analysis_outcome_json(outcome));
  };
  try {
    // The thread gets a copy of the path and shares ownership of both flags, so it refers to
    // neither `control` nor `paths`.
    control.thread = std::jthread([db_path = paths.db_path, running = control.running,
                                   cancel = control.cancel, reporter = std::move(reporter)] {
      try {
        analyzer::analysis_thread(db_path, *running, *cancel, reporter);
      } catch (const std::exception& e) {
        // Only the standard library throws (out of memory): the run ends without an outcome.
        running->store(false);
        std::fprintf(stderr, "%s\n",
                     fmt::format(fmt::runtime(kAnalysisThreadFailed), e.what()).c_str());
      }
    });
  } catch (const std::system_error& e) {
    // No thread exists to clear the flag in this case; left set, it would refuse every later
    // start.
    control.running->store(false);
    return reject(fmt::format(fmt::runtime(kAnalysisStartFailed), e.code().message()));
  }
  return reply_null();
}

Answer cancel_analysis(AnalysisControl& control) {
  // Does not wait for the run to end. Without a run the flag simply stays set until the next start
  // resets it.
  control.cancel->store(true);
  return reply_null();
}

Answer last_analysis(StartupDb& db) {
  return db.with<std::string>([](db::Database& connection) -> Answer {
    auto summary = analyzer::load_last_analysis_summary(connection);
    // A rejected query is a returned value, not an exception, so it does not mark the start-up
    // connection as failed.
    if (!summary) return reject(db::sqlite_error_to_string(summary.error()));
    if (!*summary) return reply_null();
    return analyzer::analysis_summary_json(**summary);
  });
}

Answer body_start_analysis(const Call& call) {
  auto control = TRY(call.state<AnalysisControl>("control"));
  auto paths = TRY(call.state<AppPaths>("paths"));
  return start_analysis(*control, *paths, call.emit());
}

Answer body_cancel_analysis(const Call& call) {
  auto control = TRY(call.state<AnalysisControl>("control"));
  return cancel_analysis(*control);
}

Answer body_last_analysis(const Call& call) {
  auto db = TRY(call.state<StartupDb>("db"));
  return last_analysis(*db);
}

}  // namespace quib::commands
