// The JSON of the organizer's values: Target, Sorting, the plan, the report, the event and an
// input folder.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/organizer/organize_apply.h"
#include "core/organizer/organize_plan.h"
#include "core/organizer/organizer_settings.h"

namespace quib::commands {

nlohmann::ordered_json plan_item_json(const organizer::PlanItem& item);
nlohmann::ordered_json organize_plan_json(const organizer::OrganizePlan& plan);
nlohmann::ordered_json organize_report_json(const organizer::OrganizeReport& report);
// {"target": …, "report": …}: the payload of "organizer://auto".
nlohmann::ordered_json organizer_event_json(organizer::Target target,
                                            const organizer::OrganizeReport& report);
// {"path", "exists"}: an input folder and whether it names an existing folder now.
nlohmann::ordered_json input_folder_json(const std::string& folder);

}  // namespace quib::commands
