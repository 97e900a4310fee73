// Carrying out one rule's plan: each item to Quib's trash or deleted at once, as the rule's
// action says, inside one journal run "Limpieza: <name>", each with the reason the user reads in
// the history; then the rule's last run is stamped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "core/rules/plan.h"
#include "core/rules/rules.h"
#include "core/trash/journal.h"
#include "core/trash/trash_context.h"

namespace quib::rules {

struct RuleRunResult {
  std::optional<std::int64_t> run_id;  // none when the plan had no items
  std::uint32_t done = 0;
  std::uint64_t bytes = 0;
  std::uint32_t failed = 0;
  std::optional<std::string> first_error;
  bool operator==(const RuleRunResult&) const = default;
};

// The days of the rule's filter as the reasons say them: "1 día", "30 días", "0.5 días".
std::string days_text(double days);

// The reason of one item, chosen by the rule's key.
std::string rule_item_reason(const CleanupRule& rule, const CleanupItem& item,
                             std::string_view days);

// Runs the plan on `context` (opened over `db`). An empty plan only stamps the last run. One
// failing item never stops the run: it is counted and the first failure's text kept; an item
// whose deletion found everything in use counts neither way. After the items the last run is
// stamped and the run always closed; the stamp's failure is returned if any, else the close's.
// A failure to open the run is returned before anything is touched.
Result<RuleRunResult> execute_rule_plan(trash::TrashContext& context, db::Database& db,
                                        const CleanupRule& rule, const RulePlan& plan,
                                        trash::RunOrigin origin);

}  // namespace quib::rules
