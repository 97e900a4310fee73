// What the first-run wizard needs beside the cleanup rules: the library's folder structure under
// a root with whether each folder is there, and the user's choice for each cleanup rule applied
// in the wizard's own transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/rules.h"
#include "core/settings/backup_records.h"
#include "core/settings/typed_settings.h"
#include "db/database.h"

namespace quib::wizard {

// One folder of the library structure under a root.
struct StructureFolder {
  std::string path;     // the root joined with the folder's relative path
  bool exists = false;  // an existing folder now, also through a link or junction
  bool operator==(const StructureFolder&) const = default;
};

// The folders of the library structure under `root`, in their fixed order: Imágenes, its
// Capturas de pantalla and Sin fecha, Vídeos, its Grabaciones de pantalla, Películas and Sin
// fecha, Álbumes, Descargas, Aplicaciones, Documentos.
std::vector<StructureFolder> structure_folders(std::string_view root);

// The wizard's choice for one rule.
struct RuleChoice {
  std::int64_t id = 0;
  bool active = true;
  double days = 0;
  bool operator==(const RuleChoice&) const = default;
};

// The wizard's choices.
struct Choices {
  std::string root;
  std::optional<std::string> bridge;  // the iPhone bridge folder to create and watch
  std::vector<RuleChoice> rules;
  settings::Thresholds thresholds;
  std::optional<disk_backup::CopyOptions> copy;  // nothing: the stored options stay
  bool operator==(const Choices&) const = default;
};

// Seeds the built-in rules, then for each choice in order switches the rule and sets its days,
// on the caller's connection and inside the caller's transaction (opening none); the first
// SQLite failure is returned for the caller to roll back. An id of no rule changes nothing.
db::SqlResult<void> apply_rule_choices(db::Database& db, std::span<const RuleChoice> choices);

// What the built-in rule `key` with `days` would free now from the real folders, whatever the
// test mode (the first run is always in test mode, yet its finish switches the rule on for them):
// its plan's items and bytes, less the documents that the maintenance pass moves into Documentos
// before the rules run (find_loose_documents, while the switch documentos_sueltos is on), which
// stay on the disk. Nothing when there is no such rule; the database error otherwise.
struct CleanupFreed {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
  bool operator==(const CleanupFreed&) const = default;
};
db::SqlResult<std::optional<CleanupFreed>> builtin_rule_freed(db::Database& db, std::string_view key,
                                                               double days);

// `rules` (as list_rules gives them) as apply_rule_choices leaves them, without writing: each
// choice in order switches the rule of its id and sets its days (rules::clamp_days).
std::vector<rules::CleanupRule> rules_after_choices(std::vector<rules::CleanupRule> rules,
                                                    std::span<const RuleChoice> choices);

}  // namespace quib::wizard
