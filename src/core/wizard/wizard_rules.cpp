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

}  // namespace quib::wizard
