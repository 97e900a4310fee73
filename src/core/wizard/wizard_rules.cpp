// The wizard's structure listing and rule choices.
#include "core/wizard/wizard_rules.h"

#include <algorithm>
#include <set>

#include "base/win_path.h"
#include "core/maintenance/loose_documents.h"
#include "core/rules/plan.h"
#include "core/rules/rule_folders.h"
#include "core/rules/rules.h"
#include "core/settings/typed_settings.h"
#include "core/wizard/library_root.h"
#include "platform/platform.h"

namespace quib::wizard {

// Lists the library folders for the wizard, estimates what a cleanup rule would free, and applies
// the user's rule choices. apply_rule_choices writes the choices to the database, while
// rules_after_choices makes the same changes to a list in memory; a change to the order or the
// clamping in one has to be matched in the other. builtin_rule_freed plans a rule with trial days
// without storing them.
std::vector<StructureFolder> structure_folders(std::string_view root) {
  std::vector<StructureFolder> out;
  for (std::string_view relative : library_structure()) {
    StructureFolder folder{winpath::join(root, relative), false};
    auto stat = os().files().stat(folder.path, platform::Follow::Links);
    // A failed stat counts as not there, and so does a file bearing the folder's name.
    folder.exists = stat && stat->is_directory();
    out.push_back(std::move(folder));
  }
  return out;
}

db::SqlResult<void> apply_rule_choices(db::Database& db, std::span<const RuleChoice> choices) {
  // Seeding goes first so that the built-in rules have rows for the choices to change.
  TRY(rules::seed_builtin_rules(db));
  for (const RuleChoice& choice : choices) {
    TRY(rules::set_rule_active(db, choice.id, choice.active));
    TRY(rules::set_rule_days(db, choice.id, choice.days));
  }
  return {};
}

db::SqlResult<std::optional<CleanupFreed>> builtin_rule_freed(db::Database& db, std::string_view key,
                                                               double days) {
  auto listed = TRY(rules::list_rules(db));
  auto rule = std::find_if(listed.begin(), listed.end(),
                           [&](const rules::CleanupRule& r) { return r.key == key; });
  if (rule == listed.end()) return std::optional<CleanupFreed>{};
  // Alters only the listed copy, so the plan uses the trial days and the stored rule keeps its
  // own.
  rule->filter.min_age_days = rules::clamp_days(days);
  const rules::RuleFolderContext context = TRY(rules::rule_placeholder_context(db));
  const auto now = os().clock().now();
  const rules::RulePlan plan = rules::plan_rule(db, *rule, context, now);
  // The documents the pass moves away first are no space freed.
  std::set<std::vector<std::string>> moved;
  if (settings::organizer_switch(db, maintenance::kLooseDocumentsSwitch)) {
    for (const maintenance::LooseDocument& document : maintenance::find_loose_documents(
             context.library_root, std::chrono::time_point_cast<platform::FileDuration>(now))) {
      // Both sides of the comparison go through lowercase_components, so paths differing only in
      // case still match.
      moved.insert(winpath::lowercase_components(document.path));
    }
  }
  CleanupFreed freed;
  for (const rules::CleanupItem& item : plan.items) {
    if (moved.contains(winpath::lowercase_components(item.path))) continue;
    ++freed.items;
    freed.bytes += item.bytes;
  }
  return std::optional<CleanupFreed>(freed);
}

std::vector<rules::CleanupRule> rules_after_choices(std::vector<rules::CleanupRule> rules,
                                                    std::span<const RuleChoice> choices) {
  for (const RuleChoice& choice : choices) {
    for (rules::CleanupRule& rule : rules) {
      // No early exit after a match: with two choices for one id, the later one decides.
      if (rule.id != choice.id) continue;
      rule.active = choice.active;
      rule.filter.min_age_days = rules::clamp_days(choice.days);
    }
  }
  return rules;
}

}  // namespace quib::wizard
