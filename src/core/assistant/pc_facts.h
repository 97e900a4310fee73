// The facts about this PC that an ordinary question gives the AI under "DATOS DE ESTE PC:": the
// user's settings (always read fresh) followed by the state of the PC (drives, disk health, the
// last copy, the biggest and the movable programs, what fills the system disk, recent runs),
// which is kept for 15 minutes per database and library root.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "db/database.h"

namespace quib::assistant {

// How long a built PC part is used again, on the platform's monotonic clock.
inline constexpr std::chrono::seconds kPcFactsLifetime{900};
// The PC part keeps its first 5,000 characters.
inline constexpr std::size_t kPcFactsMaxChars = 5000;

// describe_user_settings followed directly by the PC part of this database and root: the one
// built less than 900 s ago (a clock that went back counts as less), else a new one, stored for
// the next call. Every piece of local data in the PC part (program names, disk part labels, run
// descriptions) is redacted with redact_personal_text, defused and cut on its own, so the
// program's own quoted words («mover_programas») survive; the whole part is defused again and
// cut to 5,000 characters. Fails only with the text of the programs list or the recent-runs
// query; nothing is stored then and the previous part stays.
Result<std::string, std::string> describe_pc_state(db::Database& db, std::string_view library_root);

}  // namespace quib::assistant
