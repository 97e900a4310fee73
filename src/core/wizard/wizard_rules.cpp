// The wizard's structure listing and rule choices.
#include "core/wizard/wizard_rules.h"

#include "base/win_path.h"
#include "core/rules/rules.h"
#include "core/wizard/library_root.h"
#include "platform/platform.h"

namespace quib::wizard {

std::vector<StructureFolder> structure_folders(std::string_view root) {
  std::vector<StructureFolder> out;
  for (std::string_view relative : library_structure()) {
    StructureFolder folder{winpath::join(root, relative), false};
    auto stat = os().files().stat(folder.path, platform::Follow::Links);
    folder.exists = stat && stat->is_directory();
    out.push_back(std::move(folder));
  }
  return out;
}

db::SqlResult<void> apply_rule_choices(db::Database& db, std::span<const RuleChoice> choices) {
  TRY(rules::seed_builtin_rules(db));
  for (const RuleChoice& choice : choices) {
    TRY(rules::set_rule_active(db, choice.id, choice.active));
    TRY(rules::set_rule_days(db, choice.id, choice.days));
  }
  return {};
}

std::vector<rules::CleanupRule> rules_after_choices(std::vector<rules::CleanupRule> rules,
                                                    std::span<const RuleChoice> choices) {
  for (const RuleChoice& choice : choices) {
    for (rules::CleanupRule& rule : rules) {
      if (rule.id != choice.id) continue;
      rule.active = choice.active;
      rule.filter.min_age_days = rules::clamp_days(choice.days);
    }
  }
  return rules;
}

}  // namespace quib::wizard
