// The steps of the system cleanup, the daily pass that runs with administrator rights as the
// system account: the disk reliability probe and, on the real folders, the system's temporary
// files, big programs moved off a nearly full system drive, approved leftovers and the previous
// system's old quarantine, the Store package volume, the search index, the thumbnail cache and
// Windows' own cleaners; then the expired trash.
#pragma once

#include <string_view>

#include "core/maintenance/pass_report.h"
#include "core/trash/journal.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::maintenance {

inline constexpr std::string_view kBigProgramMoveFailed = "No se pudo mover {}: {}";
inline constexpr std::string_view kLeftoversFailed = "No se pudieron quitar los restos de programas: {}";

// Whether the pass acts on the real folders or only on the test copy.
enum class RealFolders { no, yes };

// The system cleanup's steps on a context that runs with administrator rights. Nothing it moves
// or deletes is chosen from what the database says: the rule's folders are the program's own,
// the big programs come from the machine's Uninstall entries read now, and the trash it empties
// is checked by the trash itself. Each failure is one text of the report.
void system_cleanup_steps(db::Database& db, trash::TrashContext& context, RealFolders real,
                          trash::RunOrigin origin, PassReport& report);

}  // namespace quib::maintenance
