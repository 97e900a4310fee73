// The rules table. The stored JSON is read with the strict reader; a stored text that does not
// read never fails a listing, it falls back (no folders, the fallback filter) instead.
#include "core/rules/rules.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/time_text.h"
#include "platform/platform.h"

namespace quib::rules {
namespace {

using Json = nlohmann::ordered_json;
using json::JsonIn;
using json::Read;

// The position of each name is its FileKind value: file_kind_name indexes this array with the
// enumerator and read_file_kind casts the found index back. Reordering one side without the other
// would give stored filters a different kind. The names themselves are written into the filtro
// column by rule_filter_json.
constexpr std::array<std::string_view, 5> kKindNames = {"photos", "videos", "documents", "archives",
                                                        "installers"};
// Indexed by RuleFrequency in the same way. These are the JSON names; the table keeps other words,
// from rule_frequency_table_text.
constexpr std::array<std::string_view, 3> kFrequencyNames = {"every30Min", "daily", "weekly"};
// read_folder asks for these by position (0 is the path, 1 the days), so the order here and the
// numbers there change together.
constexpr std::array<std::string_view, 2> kFolderFields = {"path", "minAgeDays"};
// read_rule_filter asks for these by position, 0 to 4.
constexpr std::array<std::string_view, 5> kFilterFields = {"minAgeDays", "kinds", "minBytes",
                                                           "firstSeen", "topLevel"};

// The DeliveryOptimization cache, the one folder that later versions added to the system rule.
constexpr std::string_view kDeliveryOptimizationFolder =
    "{sistema}\\Windows\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\"
    "DeliveryOptimization\\Cache";
// complete_system_rule looks for this exact text in the stored list, so a changed literal would no
// longer match what rows already hold and a second entry would be appended to them.
static_assert(kDeliveryOptimizationFolder.size() == 107);

// Days stand in two places: the filter's, which the row can change, and a folder's own, which
// as_defined takes from here whatever the row says.
struct BuiltinRule {
  std::string_view key;
  std::string_view name;
  std::vector<RuleFolder> folders;
  RuleFilter filter;
  RuleAction action;
  RuleFrequency frequency;
};

// The empty kinds and the 0 least bytes filter nothing out by type or size, so a built-in rule
// selects by age and by its two switches.
RuleFilter seed_filter(double days, bool first_seen, bool top_level) {
  return RuleFilter{days, {}, 0, first_seen, top_level};
}

// The five built-in rules in the order they are inserted.
const std::vector<BuiltinRule>& builtin_rules() {
  // Built on the first call and kept until the program ends, which is why builtin_rule can hand
  // out pointers into it.
  static const std::vector<BuiltinRule> rules = {
      {kScreenshotsKey,
       "Capturas y grabaciones de pantalla antiguas",
       {{"{capturas}", {}}, {"{grabaciones}", {}}},
       seed_filter(1, false, false),
       RuleAction::trash,
       RuleFrequency::every30Min},
      {kDownloadsKey,
       "Descargas antiguas",
       {{"{descargas}", {}}},
       seed_filter(1, true, true),
       RuleAction::trash,
       RuleFrequency::every30Min},
      {kRecycleBinKey,
       "Vaciar la Papelera de reciclaje",
       {{"{papelera_reciclaje}", {}}},
       seed_filter(1, false, true),
       RuleAction::delete_now,
       RuleFrequency::daily},
      {kUserTempKey,
       "Temporales de tu usuario",
       {{"{temp_usuario}", 3}, {"{crashdumps_usuario}", 0}, {"{d3dscache_usuario}", 30}},
       seed_filter(3, false, true),
       RuleAction::delete_now,
       RuleFrequency::daily},
      {kSystemTempKey,
       "Temporales y cachés del sistema",
       {{"{sistema}\\Windows\\Temp", 3},
        {"{sistema}\\Windows\\SystemTemp", 3},
        {"{sistema}\\ProgramData\\Microsoft\\Windows\\WER\\ReportArchive", 0},
        {"{sistema}\\ProgramData\\Microsoft\\Windows\\WER\\ReportQueue", 0},
        {"{sistema}\\Windows\\Minidump", 30},
        {"{sistema}\\Windows\\LiveKernelReports", 30},
        {"{sistema}\\Windows\\Logs\\CBS", 30},
        {"{sistema}\\Windows\\SoftwareDistribution\\Download", 10},
        {std::string(kDeliveryOptimizationFolder), 7}},
       seed_filter(3, false, true),
       RuleAction::delete_now,
       RuleFrequency::weekly},
  };
  return rules;
}

std::string now_text() { return format_rfc3339_utc(os().clock().now()); }

// The days are left out when the folder has none, so they read back as none. An explicit 0, as the
// crash dump folder has, is written and stays distinct from that.
Json folder_json(const RuleFolder& folder) {
  Json out = Json::object();
  out["path"] = folder.path;
  if (folder.min_age_days) out["minAgeDays"] = *folder.min_age_days;
  return out;
}

// Compact text on one line. With the replace handler, invalid UTF-8 in a name or path becomes
// U+FFFD; the library's default handler would throw instead.
std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Read<RuleFolder> read_folder(const JsonIn& in) {
  auto record = TRY(json::RecordIn::open(in, "RuleFolder", kFolderFields));
  RuleFolder out;
  out.path = TRY(record.field(0, json::read_string));
  out.min_age_days = TRY(record.optional_field(1, json::read_f64));
  return out;
}

// Null for a key that no definition carries; read_rule_row then keeps the rule as the row gave it.
const BuiltinRule* builtin_rule(std::string_view key) {
  for (const BuiltinRule& rule : builtin_rules()) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

// A built-in rule as the program defines it, with only its switch, its last run and its days
// (clamped) from the row: neither a planted row nor an imported file can give it other folders,
// another action or a wider filter. Two of them delete at once, one of them with administrator
// rights, so what they reach is never read from the database.
CleanupRule as_defined(const BuiltinRule& builtin, CleanupRule stored) {
  CleanupRule rule;
  rule.id = stored.id;
  rule.key = std::string(builtin.key);
  rule.name = std::string(builtin.name);
  rule.folders = builtin.folders;
  rule.filter = builtin.filter;
  // Must follow the copy of the built-in filter, which would otherwise overwrite the days. A
  // downloads row storing 7 days reads as 7 with firstSeen and topLevel still true; one storing -2
  // reads as 0.
  rule.filter.min_age_days = clamp_days(stored.filter.min_age_days);
  rule.action = builtin.action;
  rule.frequency = builtin.frequency;
  rule.active = stored.active;
  rule.last_run = std::move(stored.last_run);
  return rule;
}

// The columns of the three reading queries, in order: id, clave, nombre, carpetas, filtro,
// accion, frecuencia, activa, ultima_ejecucion.
db::SqlResult<CleanupRule> read_rule_row(const db::Statement& stmt) {
  CleanupRule rule;
  rule.id = TRY(stmt.column_int64(0));
  // A null key marks a user's rule, and such a row skips the replacement by as_defined below.
  rule.key = TRY(stmt.column_optional_text(1));
  rule.name = TRY(stmt.column_text(2));
  auto folders = read_rule_folders(TRY(stmt.column_text(3)));
  rule.folders = folders ? std::move(*folders) : std::vector<RuleFolder>{};
  auto filter = read_rule_filter(TRY(stmt.column_text(4)));
  // For a built-in rule the days of this filter survive as_defined, so an unreadable filter leaves
  // it at 30 days, not at its seeded 1 or 3.
  rule.filter = filter ? std::move(*filter) : fallback_filter();
  // Any text other than exactly "eliminar" reads as trash, so an unknown action never turns into
  // immediate deletion.
  rule.action = TRY(stmt.column_text(5)) == "eliminar" ? RuleAction::delete_now : RuleAction::trash;
  rule.frequency = parse_rule_frequency(TRY(stmt.column_text(6)));
  rule.active = TRY(stmt.column_int64(7)) != 0;
  rule.last_run = TRY(stmt.column_optional_text(8));
  if (rule.key) {
    if (const BuiltinRule* builtin = builtin_rule(*rule.key)) return as_defined(*builtin, rule);
  }
  return rule;
}

// Steps once. No row is a success holding an empty optional, which keeps "no such rule" apart from
// an SQLite error.
db::SqlResult<std::optional<CleanupRule>> first_rule(db::Statement& stmt) {
  if (!TRY(stmt.step())) return std::optional<CleanupRule>{};
  return std::optional<CleanupRule>(TRY(read_rule_row(stmt)));
}

// Appends the DeliveryOptimization folder to a system rule that lacks it (compared byte for
// byte); nothing else of the rule is looked at or put back.
// The stored list is completed as it is stored (the rule itself always reads as defined): an
// unreadable list counts as empty.
db::SqlResult<void> complete_system_rule(db::Database& db) {
  auto stmt = TRY(db.prepare("SELECT id, carpetas FROM reglas WHERE clave = ?1"));
  TRY(stmt.bind(1, kSystemTempKey));
  if (!TRY(stmt.step())) return {};
  const std::int64_t id = TRY(stmt.column_int64(0));
  auto read = read_rule_folders(TRY(stmt.column_text(1)));
  std::vector<RuleFolder> folders = read ? std::move(*read) : std::vector<RuleFolder>{};
  for (const RuleFolder& folder : folders) {
    if (folder.path == kDeliveryOptimizationFolder) return {};
  }
  // The 7 days repeat those of the same folder in builtin_rules, so that a completed row and a
  // freshly seeded one agree.
  folders.push_back({std::string(kDeliveryOptimizationFolder), 7});
  auto update = TRY(db.prepare("UPDATE reglas SET carpetas = ?1 WHERE id = ?2"));
  TRY(update.bind(1, rule_folders_json(folders)));
  TRY(update.bind(2, id));
  return update.run();
}

}  // namespace

// Thirty days, where the built-in seeds use 1 or 3, so a filter that cannot be read makes a rule
// wait longer before it takes anything.
RuleFilter fallback_filter() { return RuleFilter{30, {}, 0, false, false}; }

std::string_view file_kind_name(FileKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

// Not the word the table holds: read_rule_row compares with "eliminar", so "delete" stored in
// accion would read back as trash. Use rule_action_table_text for the column.
std::string_view rule_action_name(RuleAction action) {
  return action == RuleAction::delete_now ? "delete" : "trash";
}

std::string_view rule_frequency_name(RuleFrequency frequency) {
  return kFrequencyNames[static_cast<std::size_t>(frequency)];
}

std::string_view rule_action_table_text(RuleAction action) {
  return action == RuleAction::delete_now ? "eliminar" : "papelera";
}

// every30Min leaves the switch for the final return, which also answers for a value outside the
// enumeration.
std::string_view rule_frequency_table_text(RuleFrequency frequency) {
  switch (frequency) {
    case RuleFrequency::daily:
      return "diaria";
    case RuleFrequency::weekly:
      return "semanal";
    case RuleFrequency::every30Min:
      break;
  }
  return "cada_30_min";
}

// The inverse of rule_frequency_table_text. "cada_30_min" is not tested by name but reaches the
// last line like any unknown text, so a new frequency needs its own branch here or its rows would
// read as every 30 minutes.
RuleFrequency parse_rule_frequency(std::string_view text) {
  if (text == "semanal") return RuleFrequency::weekly;
  if (text == "diaria") return RuleFrequency::daily;
  return RuleFrequency::every30Min;
}

std::string rule_folders_json(const std::vector<RuleFolder>& folders) {
  // Starting from an explicit array makes an empty list "[]"; a default Json value would be
  // written as "null".
  Json out = Json::array();
  for (const RuleFolder& folder : folders) out.push_back(folder_json(folder));
  return dump(out);
}

// Writes all five fields, defaults included, so a stored filter keeps its meaning even if the
// defaults in read_rule_filter change.
std::string rule_filter_json(const RuleFilter& filter) {
  Json out = Json::object();
  out["minAgeDays"] = filter.min_age_days;
  Json kinds = Json::array();
  for (FileKind kind : filter.kinds) kinds.push_back(file_kind_name(kind));
  out["kinds"] = std::move(kinds);
  out["minBytes"] = filter.min_bytes;
  out["firstSeen"] = filter.first_seen;
  out["topLevel"] = filter.top_level;
  return dump(out);
}

Read<FileKind> read_file_kind(const JsonIn& in) {
  auto index = TRY(json::read_variant(in, "FileKind", kKindNames));
  // The object form names the kind by its only key and carries nothing under it.
  if (in.is_object()) {
    auto value = in.member(kKindNames[index]);
    // So {"photos": null} is accepted like the plain "photos", while {"photos": 1} is an error.
    if (value && !value->is_null()) return tl::make_unexpected(value->invalid_type("unit variant"));
  }
  return static_cast<FileKind>(index);
}

Read<RuleFrequency> read_rule_frequency(const JsonIn& in) {
  auto index = TRY(json::read_variant(in, "RuleFrequency", kFrequencyNames));
  // The same rule as for kinds: {"daily": null} passes and {"daily": 5} does not.
  if (in.is_object()) {
    auto value = in.member(kFrequencyNames[index]);
    if (value && !value->is_null()) return tl::make_unexpected(value->invalid_type("unit variant"));
  }
  return static_cast<RuleFrequency>(index);
}

Read<std::vector<RuleFolder>> read_rule_folders(std::string_view text) {
  auto doc = TRY(json::JsonDoc::parse(text));
  return json::read_list(JsonIn(doc), read_folder);
}

Read<RuleFilter> read_rule_filter(std::string_view text) {
  auto doc = TRY(json::JsonDoc::parse(text));
  JsonIn in(doc);
  auto record = TRY(json::RecordIn::open(in, "RuleFilter", kFilterFields));
  RuleFilter out;
  // The one field that must be there. {"minAgeDays": 5} reads as 5 days, no kinds, 0 bytes and
  // both switches off, while {} is an error, which read_rule_row turns into the fallback filter
  // instead of an age of 0.
  out.min_age_days = TRY(record.field(0, json::read_f64));
  out.kinds = TRY(record.optional_field(1, json::list_of<FileKind, read_file_kind>))
                  .value_or(std::vector<FileKind>{});
  out.min_bytes = TRY(record.optional_field(2, json::read_u64)).value_or(0);
  out.first_seen = TRY(record.optional_field(3, json::read_bool)).value_or(false);
  out.top_level = TRY(record.optional_field(4, json::read_bool)).value_or(false);
  return out;
}

db::SqlResult<void> seed_builtin_rules(db::Database& db) {
  // Taken once, so that the rules inserted by one call share the same creation time.
  const std::string now = now_text();
  for (const BuiltinRule& rule : builtin_rules()) {
    // With clave unique in the table, OR IGNORE skips a rule already there and its days, switch
    // and last run survive, so this can run before each listing. New built-in rules start active.
    auto stmt = TRY(db.prepare(
        "INSERT OR IGNORE INTO reglas (clave, nombre, carpetas, filtro, accion, frecuencia, "
        "activa, creada_en) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)"));
    TRY(stmt.bind(1, rule.key));
    TRY(stmt.bind(2, rule.name));
    TRY(stmt.bind(3, rule_folders_json(rule.folders)));
    TRY(stmt.bind(4, rule_filter_json(rule.filter)));
    TRY(stmt.bind(5, rule_action_table_text(rule.action)));
    TRY(stmt.bind(6, rule_frequency_table_text(rule.frequency)));
    TRY(stmt.bind(7, now));
    TRY(stmt.run());
  }
  // Runs after the inserts: a system rule just seeded already has the folder and is left alone,
  // and an older row gets it appended.
  return complete_system_rule(db);
}

// Listing also writes, since it seeds first; a database without the built-in rules therefore lists
// them at once.
db::SqlResult<std::vector<CleanupRule>> list_rules(db::Database& db) {
  TRY(seed_builtin_rules(db));
  // "clave IS NULL" is 0 for rules with a key and 1 for the user's, so the built-in ones come
  // first, each group in id order.
  auto stmt = TRY(db.prepare(
      "SELECT id, clave, nombre, carpetas, filtro, accion, frecuencia, activa, ultima_ejecucion "
      "FROM reglas ORDER BY clave IS NULL, id"));
  std::vector<CleanupRule> out;
  while (TRY(stmt.step())) out.push_back(TRY(read_rule_row(stmt)));
  return out;
}

// Does not seed: a built-in rule is found here only once seed_builtin_rules has inserted it.
db::SqlResult<std::optional<CleanupRule>> get_rule(db::Database& db, std::int64_t id) {
  auto stmt = TRY(db.prepare(
      "SELECT id, clave, nombre, carpetas, filtro, accion, frecuencia, activa, ultima_ejecucion "
      "FROM reglas WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  return first_rule(stmt);
}

// An id that matches no row changes nothing and still counts as success.
db::SqlResult<void> set_rule_active(db::Database& db, std::int64_t id, bool active) {
  auto stmt = TRY(db.prepare("UPDATE reglas SET activa = ?1 WHERE id = ?2"));
  TRY(stmt.bind(1, std::int64_t{active ? 1 : 0}));
  TRY(stmt.bind(2, id));
  return stmt.run();
}

// A user's rule is stored without a key, always moves to the trash and starts switched off, so it
// has to be activated separately through set_rule_active.
db::SqlResult<std::int64_t> insert_user_rule(db::Database& db, const NewRule& rule) {
  const RuleFilter filter{clamp_days(rule.min_age_days), rule.kinds, rule.min_bytes, false, false};
  auto stmt = TRY(db.prepare(
      "INSERT INTO reglas (nombre, carpetas, filtro, accion, frecuencia, activa, creada_en) "
      "VALUES (?1, ?2, ?3, 'papelera', ?4, 0, ?5)"));
  TRY(stmt.bind(1, text::trim_unicode_whitespace(rule.name)));
  // The folder gets no days of its own; the age goes into the filter, where set_rule_days can
  // change it later.
  TRY(stmt.bind(2, rule_folders_json({RuleFolder{rule.folder, {}}})));
  TRY(stmt.bind(3, rule_filter_json(filter)));
  TRY(stmt.bind(4, rule_frequency_table_text(rule.frequency)));
  TRY(stmt.bind(5, now_text()));
  TRY(stmt.run());
  // SQLite keeps this id per connection, so it has to be read before another insert on the same
  // one.
  return db.last_insert_rowid();
}

db::SqlResult<bool> delete_user_rule(db::Database& db, std::int64_t id) {
  // The key condition protects the built-in rules: for one of their ids no row matches and the
  // result is false, the same as for an unknown id.
  auto stmt = TRY(db.prepare("DELETE FROM reglas WHERE id = ?1 AND clave IS NULL"));
  TRY(stmt.bind(1, id));
  TRY(stmt.run());
  return db.changes() > 0;
}

db::SqlResult<void> set_rule_last_run(db::Database& db, std::int64_t id) {
  auto stmt = TRY(db.prepare("UPDATE reglas SET ultima_ejecucion = ?1 WHERE id = ?2"));
  TRY(stmt.bind(1, now_text()));
  TRY(stmt.bind(2, id));
  return stmt.run();
}

// Written as "greater than 0" so that NaN, for which the comparison is false, also becomes 0. So
// -3 gives 0 and 2.5 stays 2.5; there is no upper limit.
double clamp_days(double days) { return days > 0 ? days : 0; }

// Reads the rule, changes the days and writes the whole filter back, so what is stored is the
// filter as get_rule gave it: the program's definition for a built-in rule, the fallback when the
// old text was unreadable. Days set on single folders stay as they are, and an unknown id is a
// success without a write.
db::SqlResult<void> set_rule_days(db::Database& db, std::int64_t id, double days) {
  auto rule = TRY(get_rule(db, id));
  if (!rule) return {};
  rule->filter.min_age_days = clamp_days(days);
  auto stmt = TRY(db.prepare("UPDATE reglas SET filtro = ?1 WHERE id = ?2"));
  TRY(stmt.bind(1, rule_filter_json(rule->filter)));
  TRY(stmt.bind(2, id));
  return stmt.run();
}

}  // namespace quib::rules
