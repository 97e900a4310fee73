// Carrying out an organize plan as one journal run "Organizar fotos y vídeos": moves into year,
// month, screenshot and recording folders, repeats and .AAE files to the trash, emptied folders
// removed, and the report of what was done.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/organizer/organize_plan.h"
#include "core/organizer/organizer_settings.h"
#include "core/trash/journal.h"
#include "core/trash/trash_context.h"

namespace quib::organizer {

inline constexpr std::string_view kOrganizeRunDescription = "Organizar fotos y vídeos";
inline constexpr std::string_view kOriginalGone =
    "no se envía {} a la papelera: su original {} ya no está";

struct OrganizeReport {
  std::optional<std::int64_t> run_id;
  std::int64_t to_year = 0;
  std::int64_t screenshots = 0;
  std::int64_t duplicates = 0;
  std::int64_t waiting = 0;
  std::int64_t failed = 0;
  std::optional<std::string> first_error;
  bool operator==(const OrganizeReport&) const = default;
};

// Runs the plan's actions in order, each journalled before the disk is touched; an item's failure
// is counted and the pass goes on. A library file's move also moves its album rows. No run is
// opened when nothing is to be done. A stop request ends the actions before the next item; the
// emptied folders are still removed and the run closed. Fails when the run cannot be opened or
// closed.
Result<OrganizeReport> apply_organize_plan(trash::TrashContext& context,
                                           const OrganizerConfig& config,
                                           const std::vector<PlanItem>& items,
                                           trash::RunOrigin origin, std::stop_token stop = {});

// The journal motive of a "toYear" move.
std::string year_move_motive(const OrganizeAction& action);

}  // namespace quib::organizer
