// Applying a configuration file: what an import would do (the preview) and the import itself, in
// one transaction, onto a target library root. A file can come from anyone, so what it may set
// is limited before anything is written: a built-in rule takes only its switch and its days, a
// rule of the user arrives switched off and sending to the program's trash, and every folder it
// names must be one the user could have chosen.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/config/config_file.h"
#include "core/rules/rules.h"
#include "core/settings/backup_records.h"
#include "core/settings/typed_settings.h"
#include "core/wizard/wizard_rules.h"
#include "db/database.h"

namespace quib::wizard {

// More rules than this in one file is no configuration a person made: refused whole.
inline constexpr std::size_t kMaxImportedRules = 10'000;
inline constexpr std::string_view kTooManyRules =
    "La configuración tiene demasiadas reglas: {} (como mucho {}).";

// One rule of the file as the preview tells it.
struct RuleChange {
  std::optional<std::string> key;  // the built-in rule's key
  std::string name;                // as this PC names it (the file's name for a new rule)
  bool active = false;             // as it would be stored (a rule of the user arrives off)
  std::optional<double> days;      // the file filter's numeric minAgeDays
  std::string change;              // "nueva", "cambia" or "igual"
  // The stored switch and days before the import; nothing for a new rule.
  std::optional<bool> active_before;
  std::optional<double> days_before;
  // For a rule of the user: its folders as they would be stored (compact JSON) and its action.
  std::optional<std::string> folders;
  std::optional<std::string> action;
  bool operator==(const RuleChange&) const = default;
};

// The backup part of the file as the import would store it: the options, and the disk only when
// it would be registered (none is here and it is no fixed drive of this PC).
struct BackupChange {
  disk_backup::CopyOptions options;
  std::optional<disk_backup::DiskRecord> disk;
};

struct ConfigPreview {
  std::string exported_at;
  std::string from_root;
  std::string root;
  std::vector<RuleChange> rules;
  std::vector<std::string> folders_to_create;
  std::vector<std::string> inputs;  // the input folders that would be registered
  std::string maintenance_hour;
  settings::Thresholds thresholds;
  std::uint64_t albums = 0;
  std::uint64_t photos = 0;
  std::uint64_t photos_found = 0;  // the album links that would be stored
  std::vector<std::string> skipped_rules;  // the file's names of the rules the import leaves out
  std::optional<BackupChange> backup;      // nothing when the file has no backup part
  // Whether the import stores another maintenance time or other thresholds than the ones in
  // force (as the wizard's choices leave them, when the preview is made for its finish).
  bool changes_maintenance_hour = false;
  bool changes_thresholds = false;
};

struct ImportResult {
  std::uint32_t folders_created = 0;
  std::uint32_t rules = 0;
  std::uint32_t album_photos = 0;
  // Another maintenance time, other thresholds than were in force before the import.
  bool maintenance_hour_changed = false;
  bool thresholds_changed = false;
  bool operator==(const ImportResult&) const = default;
};

// One rule of the file the import applies.
struct PlannedRule {
  const RuleExport* source = nullptr;  // points into the ConfigFile the plan was made from
  std::optional<double> days;          // the file filter's numeric minAgeDays, as stored (≥ 0)
  std::string folders;                 // a rule of the user's folders as stored
  std::string filter;                  // a rule of the user's filter as stored
};

// What the file may set on this PC (see import_config_file), decided before anything is written.
struct ImportPlan {
  std::vector<PlannedRule> rules;
  std::vector<std::string> skipped_rules;  // the file's names of the rules left out
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, std::string>> album_links;  // album, library
  bool backup_disk_allowed = true;
};

// The plan for importing `file` onto `root`, or what the import would refuse of its values:
// kTooManyRules past kMaxImportedRules, an invalid maintenance time, a threshold that
// save_thresholds refuses, backup hours or days of 0. Reads the disk, writes nothing. The plan
// points into `file`, which must outlive it.
Result<ImportPlan, std::string> plan_import(const ConfigFile& file, std::string_view root);

// The import's writes inside a transaction the caller holds (see import_config_file), the
// completion mark included; its foldersCreated is 0. The first failure's text; the caller rolls back.
Result<ImportResult, std::string> import_in_transaction(db::Database& db, const ConfigFile& file,
                                                        const ImportPlan& plan,
                                                        std::string_view root);

// "{raiz}" at the start of a stored path (exact case, the backslashes after it dropped) is the
// target root; "{raiz}" alone is the root with a trailing separator; anything else unchanged.
std::string expand_root_placeholder(std::string_view stored, std::string_view root);

// One RuleChange per rule of the file that the import would apply, in file order (see
// import_config_file): its counterpart is the current rule with its key, or for a rule of the
// user the first current rule of the user with exactly its name; none gives "nueva"; a built-in
// rule with another switch, or another minimum age when the file gives one, "cambia"; else
// "igual" (a rule of the user of a name this PC has is left as it is).
std::vector<RuleChange> collect_rule_change_kinds(const ConfigFile& file, std::string_view root,
                                                  const std::vector<rules::CleanupRule>& current);

// What importing `file` onto `root` would do; writes nothing but what list_rules seeds. With
// `choices`, the wizard's, which its finish stores before it imports the file in the same
// transaction: against the rules and thresholds as those choices leave them, so that the
// preview tells what the finish changes. Refuses what import_config_file refuses before it
// writes (check_structure_place, plan_import), with its texts; otherwise only the database
// error's text.
Result<ConfigPreview, std::string> preview_config_import(db::Database& db, const ConfigFile& file,
                                                         std::string_view root,
                                                         const Choices* choices = nullptr);

// Imports `file` onto `root`: the library structure completed first (the disk error's text
// alone; the folders made stay; check_structure_place's refusals before anything is made), then in one transaction the root saved, the built-in rules
// seeded, the rules, the maintenance time, the thresholds, the input folders, the backup
// options and disk, the album links and the completion mark; any failure rolls all of it back.
// Only what passes is stored:
// - of rules repeated in the file (one key twice, two rules of the user of one name) the first
//   the import may apply counts; the later ones are skipped, as the preview says;
// - a built-in rule gets its switch and, when the file's filter has a numeric minAgeDays, its
//   days (below 0 stored as 0); its folders, the rest of its filter, name, action and
//   frequency stay;
// - a rule of the user is inserted (unless one of that name exists) switched off, with the
//   action "papelera" and a minAgeDays below 0 stored as 0, only when its action is
//   "papelera" or "eliminar", its frequency "cada_30_min", "diaria" or "semanal", and its
//   folders a list whose every element is an object with a `path` that is a rule placeholder
//   or, expanded, passes check_library_root_form; other rules are skipped;
// - an input folder, expanded, that passes check_library_root_form, lies outside the library's
//   own folders and is an existing folder;
// - an album link whose album path lies strictly inside <root>\Álbumes and whose library path
//   is a library file (inside Imágenes or Vídeos) that exists, neither with ".." or a form that
//   Windows reads otherwise;
// - the file's backup disk, when none is registered here and its serial is no fixed drive's of
//   this PC.
Result<ImportResult, std::string> import_config_file(db::Database& db, const ConfigFile& file,
                                                     std::string_view root);

// The commands' whole work: the target root (`root`, else the library root, chosen and stored
// on a fresh database) must pass check_library_root_form before the file is read with
// read_config_file; then the preview or the import. Every error is its text.
// The preview with `choices` is made for the wizard's finish: onto their root, against the
// state they leave (preview_config_import).
Result<ConfigPreview, std::string> config_preview(db::Database& db, std::string_view path,
                                                  const std::optional<std::string>& root,
                                                  const Choices* choices = nullptr);
Result<ImportResult, std::string> config_import(db::Database& db, std::string_view path,
                                                const std::optional<std::string>& root);

}  // namespace quib::wizard
