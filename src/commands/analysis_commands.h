// The analysis commands: starting an analysis of every fixed drive on its own thread, asking it
// to stop, and the last stored summary; and the two events a run sends.
#pragma once

#include <string>
#include <string_view>

#include "commands/command.h"
#include "core/analyzer/run.h"

namespace quib::commands {

inline constexpr std::string_view kAnalysisProgressEvent = "analysis://progress";
inline constexpr std::string_view kAnalysisDoneEvent = "analysis://done";

inline constexpr std::string_view kAnalysisAlreadyRunning = "Ya hay un análisis en marcha.";
inline constexpr std::string_view kAnalysisStartFailed = "No se pudo empezar el análisis: {}.";
// The line on standard error when the analysis thread ends by an exception.
inline constexpr std::string_view kAnalysisThreadFailed = "Análisis: {}";

// {"files","bytes","currentFolder"}.
std::string analysis_progress_json(const analyzer::AnalysisProgress& progress);
// {"status":"completed","summary":{…}}, {"status":"cancelled"} or
// {"status":"failed","message":"No se pudo terminar el análisis: {}."}.
std::string analysis_outcome_json(const analyzer::AnalysisOutcome& outcome);

// Starts the analysis thread "quib-analisis" and answers null at once; "Ya hay un análisis en
// marcha." while one runs; "No se pudo empezar el análisis: {}." when the thread cannot be
// made. The run's progress and outcome go out through `emit`, "analysis://done" once `running`
// has been cleared.
Answer start_analysis(AnalysisControl& control, const AppPaths& paths, EmitFn emit);
// Sets the cancel flag; null, always.
Answer cancel_analysis(AnalysisControl& control);
// The newest stored summary on the start-up connection, or null (also when its text does not
// read); SQLite's own text when the query fails; kDatabaseUnavailable after a failed holder.
Answer last_analysis(StartupDb& db);

Answer body_start_analysis(const Call& call);
Answer body_cancel_analysis(const Call& call);
Answer body_last_analysis(const Call& call);

}  // namespace quib::commands
