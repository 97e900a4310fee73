// The program move commands: which programs can leave the system drive, and moving one, with
// the JSON of MoveMethod, MovableProgramsReply and MoveReply.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "commands/command.h"
#include "core/programs/move_classification.h"
#include "core/programs/program_move.h"

namespace quib::commands {

// {"kind": "store"} | {"kind": "winget", "id"} | {"kind": "link", "folder"}.
nlohmann::ordered_json move_method_json(const programs::MoveMethod& method);
// {"movable": [{"key","method"}], "blocked": [{"key","reason"}]}.
nlohmann::ordered_json movable_programs_json(const programs::MovableProgramsReply& reply);
// {"ok","message","waiting"}.
nlohmann::ordered_json move_reply_json(const programs::MoveReply& reply);

Answer programs_movable(const AppPaths& paths);
Answer program_move(const AppPaths& paths, std::string_view key, bool allow_reinstall);

// Bodies: programs_movable (no arguments), program_move ({"key": string, "allowReinstall": bool}).
Answer body_programs_movable(const Call& call);
Answer body_program_move(const Call& call);

}  // namespace quib::commands
