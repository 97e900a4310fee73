// The organizer's latest moves, as the history lists them.
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "core/trash/views/history.h"
#include "db/database.h"

namespace quib::organizer {

// The newest 'hecha' moves of the runs "Organizar fotos y vídeos", newest first, at most `limit`
// (a negative limit: all of them), each undoable.
Result<std::vector<trash::HistoryAction>> recent_organized(db::Database& db, std::int64_t limit);

}  // namespace quib::organizer
