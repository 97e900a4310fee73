// JSON writers of the organizer's values.
#include "commands/organizer/organizer_json.h"

#include <nlohmann/json.hpp>

namespace quib::commands {

using Json = nlohmann::ordered_json;
using organizer::ActionKind;

namespace {

// The keys after "kind" depend on the kind, so a reader has to look at "kind" before it asks for
// another. toYear adds four keys, a screenshot, screen recording, duplicate or wait adds one, and
// editSettings and unknown add none. Json is ordered_json, so the order of the assignments is the
// order of the keys in the text.
Json action_json(const organizer::OrganizeAction& action) {
  Json out = Json::object();
  out["kind"] = organizer::action_kind_name(action.kind);
  switch (action.kind) {
    case ActionKind::toYear:
      out["destDir"] = action.dest_dir;
      out["year"] = action.year;
      out["source"] = organizer::date_source_name(action.source);
      out["video"] = action.video;
      break;
    case ActionKind::screenshot:
    case ActionKind::screenRecording: out["destDir"] = action.dest_dir; break;
    case ActionKind::duplicate: out["of"] = action.of; break;
    case ActionKind::wait: out["reason"] = action.reason; break;
    // These two are listed instead of a default label, so a compiler that checks switches over
    // enums can point here when a kind is added.
    case ActionKind::editSettings:
    case ActionKind::unknown: break;
  }
  return out;
}

}  // namespace

Json plan_item_json(const organizer::PlanItem& item) {
  Json out = Json::object();
  out["path"] = item.path;
  out["bytes"] = item.bytes;
  out["action"] = action_json(item.action);
  out["fromInput"] = item.from_input;
  return out;
}

Json organize_plan_json(const organizer::OrganizePlan& plan) {
  Json groups = Json::array();
  for (const organizer::PlanGroup& group : plan.groups) {
    Json g = Json::object();
    g["key"] = group.key;
    g["count"] = group.count;
    g["bytes"] = group.bytes;
    groups.push_back(std::move(g));
  }
  Json items = Json::array();
  for (const organizer::PlanItem& item : plan.items) items.push_back(plan_item_json(item));
  Json out = Json::object();
  out["groups"] = std::move(groups);
  out["items"] = std::move(items);
  // The total is copied from the plan, not counted from "items", so the array's size must not be
  // used in its place.
  out["totalItems"] = plan.total_items;
  out["problems"] = plan.problems;
  return out;
}

Json organize_report_json(const organizer::OrganizeReport& report) {
  Json out = Json::object();
  // Null when the pass opened no run; organizer_loop sends no event for such a report.
  out["runId"] = report.run_id ? Json(*report.run_id) : Json(nullptr);
  out["toYear"] = report.to_year;
  out["screenshots"] = report.screenshots;
  out["duplicates"] = report.duplicates;
  out["waiting"] = report.waiting;
  out["failed"] = report.failed;
  out["firstError"] = report.first_error ? Json(*report.first_error) : Json(nullptr);
  return out;
}

Json organizer_event_json(organizer::Target target, const organizer::OrganizeReport& report) {
  Json out = Json::object();
  out["target"] = organizer::target_name(target);
  out["report"] = organize_report_json(report);
  return out;
}

Json input_folder_json(const std::string& folder) {
  Json out = Json::object();
  out["path"] = folder;
  // Asked of the disk while the reply is written, so a folder created or deleted later makes the
  // answer stale.
  out["exists"] = organizer::is_existing_folder(folder);
  return out;
}

}  // namespace quib::commands
