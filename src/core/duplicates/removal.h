// Removing duplicates: the journalled run "Quitar duplicados" that sends the chosen copies to
// the trash after checking each again against the copy that stays, and the weekly automatic pass
// that removes the groups that need no decision.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/duplicates/duplicates.h"
#include "core/duplicates/search_scope.h"
#include "core/trash/restore.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::duplicates {

inline constexpr std::string_view kRemoveRun = "Quitar duplicados";
inline constexpr std::string_view kRemoveReason = "Repetido: se conserva {}";
inline constexpr std::string_view kKeptCopyGone = "La copia que se conserva ({}) ya no existe.";
inline constexpr std::string_view kSameAsKept = "es la misma copia que se conserva";
inline constexpr std::string_view kNoLongerEqual = "{} ya no es igual a la que se conserva";
inline constexpr std::string_view kWeeklyKey = "repetidos_semanales";
// The automatic pass waits this long after the last search.
inline constexpr std::chrono::seconds kWeeklyPause{604'800};

// One choice of the user: the copy that stays and the copies to send to the trash.
struct RemoveRequest {
  std::string keep;
  std::vector<std::string> remove;
  bool operator==(const RemoveRequest&) const = default;
};

// One run "Quitar duplicados" (origin manual). For each request, the kept copy must be a live
// copy: below a folder of `scope`, a place the guard lets the program act on (no trash, Recycle
// Bin or link on its way), not a cloud placeholder, and there; otherwise every path of the
// request fails with that refusal (kKeptCopyGone for a copy that is gone) and nothing of it is
// read or moved. Each path to remove must lie strictly below a folder of `scope` (else it fails
// as outside the managed folders), must be another file than the kept one (by path and by
// identity), must not be a cloud placeholder, and must still hash as the kept copy, which is
// hashed once, when the first such path needs it (unreadable then: that path and the rest fail
// with kKeptCopyGone); then it goes to the trash with the reason kRemoveReason. Failures are
// counted with the first one's display text, and the run counts them all among its errors; only
// opening or closing the run fails the whole call.
Result<trash::BulkResult> remove_duplicates(trash::TrashContext& context, const SearchScope& scope,
                                            std::span<const RemoveRequest> requests);

// The groups that may go without asking, and the others, each in the given order.
std::pair<std::vector<DuplicateGroup>, std::vector<DuplicateGroup>> split_auto_groups(
    std::vector<DuplicateGroup> groups);
// One request per group: the first copy stays, the others go, in order.
std::vector<RemoveRequest> collect_auto_removals(std::span<const DuplicateGroup> groups);

// The weekly pass: nothing (skipped) while the stored summary's time is less than kWeeklyPause
// before `now` (or after it). Otherwise a new search, the removal of its auto groups through
// remove_duplicates (no run when there are none: all counts 0 and run id 0), and the report of
// the remaining groups stored under duplicados_informe. The search's and the run's errors end it.
Result<std::optional<trash::BulkResult>> auto_remove_duplicates(
    db::Database& db, trash::TrashContext& context, const SearchScope& scope,
    std::chrono::system_clock::time_point now);

// repetidos_semanales: false only for the exact value "0" (a failed read leaves it on).
bool weekly_duplicates_enabled(db::Database& db);

}  // namespace quib::duplicates
