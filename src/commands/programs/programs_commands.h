// The programs commands: the Programas screen's overview and refresh, and the installations log
// of the history screen, with the JSON of their records.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "commands/command.h"
#include "core/programs/program_entries.h"
#include "core/programs/program_records.h"
#include "core/programs/programs_overview.h"

namespace quib::commands {

// ProgramEvent {"at","kind","name","detail"}, detail null when absent.
nlohmann::ordered_json program_event_json(const programs::ProgramEvent& event);

// ProgramEntry in its key order, origin and advice as lower-camel texts.
nlohmann::ordered_json program_entry_json(const programs::ProgramEntry& entry);
// CleanupResult {"checked","installed","uninstalled","warnings","removed","removedBytes",
// "waitingAdmin","firstError"}.
nlohmann::ordered_json cleanup_result_json(const programs::CleanupResult& result);
// ProgramsOverview {"programs","leftovers","installers","events","checkedAt","applicationsDir",
// "systemDrive","actingOnReal"}.
nlohmann::ordered_json programs_overview_json(const programs::ProgramsOverview& overview);

// The Programas screen's data on its own connection; runs a forced pass first that does not act,
// and does not wait for the lock, while the programs were never reviewed.
Answer programs_overview(const AppPaths& paths);
// The programs pass now, then the overview. Automatic: no wait, no force, no acts, and the stored
// overview when another pass holds the lock and a review exists; otherwise it waits, forces and
// acts outside test mode.
Answer programs_refresh(const AppPaths& paths, std::optional<bool> automatic);

// Opens its own connection on the database path (its failure answers format_db_error's text)
// and answers the merged installations log, or a query error's own SQLite text.
Answer program_installations(const AppPaths& paths);

// The command bodies: state `paths`; programs_refresh takes an optional boolean "automatic".
Answer body_program_installations(const Call& call);
Answer body_programs_overview(const Call& call);
Answer body_programs_refresh(const Call& call);

}  // namespace quib::commands
