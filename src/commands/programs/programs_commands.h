// The programs commands: the installations log of the history screen, with the ProgramEvent
// JSON.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "commands/command.h"
#include "core/programs/program_records.h"

namespace quib::commands {

// ProgramEvent {"at","kind","name","detail"}, detail null when absent.
nlohmann::ordered_json program_event_json(const programs::ProgramEvent& event);

// Opens its own connection on the database path (its failure answers format_db_error's text)
// and answers the merged installations log, or a query error's own SQLite text.
Answer program_installations(const AppPaths& paths);

// The command body: state `paths`, no arguments.
Answer body_program_installations(const Call& call);

}  // namespace quib::commands
