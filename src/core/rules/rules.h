// The cleanup rules: the table reglas, the records that carry a rule through the program with
// their stored JSON forms, the five built-in rules and the operations that read and change
// rules. Every operation runs its statements on the caller's connection, inside the caller's
// transaction when there is one, opens none of its own, and returns SQLite's error unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json_in.h"
#include "db/database.h"

namespace quib::rules {

// One folder of a rule; `path` may begin with a placeholder ("{descargas}", "{sistema}\…").
struct RuleFolder {
  std::string path;
  // Used for this folder in place of the filter's minimum age when present.
  std::optional<double> min_age_days;
  bool operator==(const RuleFolder&) const = default;
};

enum class FileKind { photos, videos, documents, archives, installers };

struct RuleFilter {
  double min_age_days = 30;
  std::vector<FileKind> kinds;  // empty: every kind
  std::uint64_t min_bytes = 0;  // 0: no minimum
  // The age counts from the first time Quib saw the item (table vistos).
  bool first_seen = false;
  // Only the folder's direct entries are candidates.
  bool top_level = false;
  bool operator==(const RuleFilter&) const = default;
};

enum class RuleAction { trash, delete_now };
enum class RuleFrequency { every30Min, daily, weekly };

struct CleanupRule {
  std::int64_t id = 0;
  std::optional<std::string> key;  // built-in rules only
  std::string name;
  std::vector<RuleFolder> folders;
  RuleFilter filter;
  RuleAction action = RuleAction::trash;
  RuleFrequency frequency = RuleFrequency::every30Min;
  bool active = true;
  std::optional<std::string> last_run;  // ultima_ejecucion as stored
  bool operator==(const CleanupRule&) const = default;
};

// The keys of the built-in rules.
inline constexpr std::string_view kScreenshotsKey = "capturas";
inline constexpr std::string_view kDownloadsKey = "descargas";
inline constexpr std::string_view kRecycleBinKey = "papelera_reciclaje";
inline constexpr std::string_view kUserTempKey = "temporales_usuario";
inline constexpr std::string_view kSystemTempKey = "temporales_sistema";

// The filter of a stored text that does not read: 30 days, every kind, no size minimum.
RuleFilter fallback_filter();

// The JSON names: "photos", …; "trash"/"delete"; "every30Min"/"daily"/"weekly".
std::string_view file_kind_name(FileKind kind);
std::string_view rule_action_name(RuleAction action);
std::string_view rule_frequency_name(RuleFrequency frequency);
// The table texts "papelera"/"eliminar" and "cada_30_min"/"diaria"/"semanal".
std::string_view rule_action_table_text(RuleAction action);
std::string_view rule_frequency_table_text(RuleFrequency frequency);
// The frecuencia text: exactly "semanal" weekly, exactly "diaria" daily, else every 30 minutes.
RuleFrequency parse_rule_frequency(std::string_view text);

// Compact JSON: a folder {"path"[, "minAgeDays"]}, a folder list, and a filter with its five
// keys in order ("minBytes" always written).
std::string rule_folders_json(const std::vector<RuleFolder>& folders);
std::string rule_filter_json(const RuleFilter& filter);

// Readers of the stored forms through the strict parser (a key given twice is an error).
// A folder needs "path" ("minAgeDays" missing or null: no own age); a filter needs a numeric
// "minAgeDays", the others default. A kind is its name or {"<name>": null}.
json::Read<FileKind> read_file_kind(const json::JsonIn& in);
json::Read<RuleFrequency> read_rule_frequency(const json::JsonIn& in);
json::Read<std::vector<RuleFolder>> read_rule_folders(std::string_view text);
json::Read<RuleFilter> read_rule_filter(std::string_view text);

// Inserts each missing built-in rule (INSERT OR IGNORE by clave, so a user's changes to an
// existing one survive), then gives temporales_sistema the DeliveryOptimization folder when
// none of its folders has exactly that path. The first failure ends it.
db::SqlResult<void> seed_builtin_rules(db::Database& db);

// Seeds, then every rule: built-in rules first, then the user's, each group by id. A built-in
// rule reads as the program defines it (name, folders, filter, action and frequency), with only
// its switch, its last run and its days (clamped to 0 and up; 30 when the filter does not read)
// from its row. A user's row whose folders or filter do not read gets an empty list or the
// fallback filter.
db::SqlResult<std::vector<CleanupRule>> list_rules(db::Database& db);

// The rule with that id, or nothing when there is none.
db::SqlResult<std::optional<CleanupRule>> get_rule(db::Database& db, std::int64_t id);

// Switches a rule on or off; an unknown id changes nothing.
db::SqlResult<void> set_rule_active(db::Database& db, std::int64_t id, bool active);

// The user's rule as rule_create hands it over (name and folder already checked).
struct NewRule {
  std::string name;
  std::string folder;
  double min_age_days = 0;
  std::vector<FileKind> kinds;
  std::uint64_t min_bytes = 0;
  RuleFrequency frequency = RuleFrequency::every30Min;
};

// Stores a switched-off trash rule of one folder (name trimmed of Unicode white space, days
// below 0 or not a number stored as 0); the new row's id.
db::SqlResult<std::int64_t> insert_user_rule(db::Database& db, const NewRule& rule);

// Deletes a user's rule; false when no row went (unknown id or a built-in rule).
db::SqlResult<bool> delete_user_rule(db::Database& db, std::int64_t id);

// Stamps ultima_ejecucion with the current UTC time.
db::SqlResult<void> set_rule_last_run(db::Database& db, std::int64_t id);

// The minimum age a rule stores for `days`: the days when above 0, else 0 (negative values and
// not-a-number).
double clamp_days(double days);

// Sets the filter's minimum age (clamp_days), keeping the rest of the filter
// and the folders' own ages; an unknown id changes nothing.
db::SqlResult<void> set_rule_days(db::Database& db, std::int64_t id, double days);

}  // namespace quib::rules
