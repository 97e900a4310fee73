// Learned exceptions. The map is read, changed and written whole; one immediate transaction
// spans the three steps, because two processes (the window and the maintenance pass) or two
// worker threads may learn and forget at the same time and the last write would otherwise wipe
// what the other one stored.
#include "core/rules/learned.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/win_path.h"
#include "core/json/json_in.h"
#include "core/settings/settings_store.h"

namespace quib::rules {
namespace {

using Json = nlohmann::ordered_json;

// Counted in bytes, which are also characters here because learned_extension accepts ASCII alone:
// "torrent" (7) passes, "crdownload" (10) is never learned.
constexpr std::size_t kMaxExtensionBytes = 8;

// Explicit ranges rather than std::isalnum, whose answer depends on the locale and which is
// undefined for negative char values, such as the bytes of "ñ" where char is signed. An empty text
// gives true, so the caller has to test for emptiness itself.
bool ascii_alphanumeric(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The map of a stored text, or nothing when it is not an object of lists of strings.
std::optional<LearnedExceptions> parse_map(std::string_view text) {
  // All or nothing: a single member of the wrong shape rejects the whole text, so no half-read map
  // can be changed and stored again.
  auto doc = json::JsonDoc::parse(text);
  if (!doc) return std::nullopt;
  json::JsonIn root(*doc);
  if (!root.is_object()) return std::nullopt;
  LearnedExceptions out;
  for (auto it = root.value().begin(); it != root.value().end(); ++it) {
    // A repeated key would make it unclear which list counts, so the text is refused like any
    // other malformed one.
    if (root.repeated(it.key())) return std::nullopt;
    auto list = root.member(it.key());
    if (!list) return std::nullopt;
    auto extensions = json::read_list(*list, json::read_string);
    if (!extensions) return std::nullopt;
    // An empty list is dropped here, which keeps the rule that a key is present only while it has
    // extensions.
    if (!extensions->empty()) out[it.key()] = std::move(*extensions);
  }
  return out;
}

struct RestoredEntry {
  std::string original_path;
  std::optional<std::string> rule_key;
  bool is_folder = false;
};

// Goes from the trash entry to its action, its run and the run's rule. The rule is a LEFT JOIN, so
// an entry whose run has no matching rule still gives a row, with no rule_key; an unknown id gives
// nothing, which is not an error.
db::SqlResult<std::optional<RestoredEntry>> read_restored_entry(db::Database& db, std::int64_t id) {
  auto stmt =
      TRY(db.prepare("SELECT p.ruta_original, r.clave, p.es_carpeta\n"
                     "FROM papelera p\n"
                     "JOIN acciones a ON a.id = p.accion_id\n"
                     "JOIN ejecuciones e ON e.id = a.ejecucion_id\n"
                     "LEFT JOIN reglas r ON r.id = e.regla_id\n"
                     "WHERE p.id = ?1"));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return std::optional<RestoredEntry>{};
  RestoredEntry entry;
  entry.original_path = TRY(stmt.column_text(0));
  entry.rule_key = TRY(stmt.column_optional_text(1));
  entry.is_folder = TRY(stmt.column_int64(2)) != 0;
  return std::optional<RestoredEntry>(std::move(entry));
}

bool learns(std::string_view key) { return key == "capturas" || key == "descargas"; }

}  // namespace

// The length and character tests run on the lowered text, because that is what gets stored and
// compared: "Captura.PNG" gives "png", while "informe.año" gives nothing because of the "ñ".
std::optional<std::string> learned_extension(std::string_view path) {
  auto name = winpath::file_name(path);
  if (!name) return std::nullopt;
  auto extension = winpath::extension(*name);
  if (!extension) return std::nullopt;
  std::string lowered = text::to_lower(*extension);
  if (lowered.empty() || lowered.size() > kMaxExtensionBytes || !ascii_alphanumeric(lowered)) {
    return std::nullopt;
  }
  return lowered;
}

LearnedExceptions read_learned_exceptions(db::Database& db) {
  auto stored = settings::read_setting_in_learned_rules(db, kLearnedRulesKey);
  // Two levels: the query may have failed, or it may have worked and found no value. Both read as
  // nothing learned.
  if (!stored || !*stored) return {};
  return parse_map(**stored).value_or(LearnedExceptions{});
}

db::SqlResult<void> write_learned_exceptions(db::Database& db, const LearnedExceptions& map) {
  Json out = Json::object();
  for (const auto& [key, extensions] : map) out[key] = extensions;
  // The replace handler writes U+FFFD for invalid UTF-8 in a key or extension, where the default
  // handler would throw out of dump. The -1 keeps the text on one line.
  TRY(settings::set_setting(db, kLearnedRulesKey,
                            out.dump(-1, ' ', false, Json::error_handler_t::replace)));
  return {};
}

// The path goes through the same learned_extension as when learning, so both sides have the same
// case and limits; the stored extensions are compared as they stand.
bool matches_learned_exception(const LearnedExceptions& map,
                               const std::optional<std::string>& rule_key, std::string_view path) {
  if (!rule_key) return false;
  auto extension = learned_extension(path);
  if (!extension) return false;
  auto it = map.find(*rule_key);
  if (it == map.end()) return false;
  return std::find(it->second.begin(), it->second.end(), *extension) != it->second.end();
}

db::SqlResult<std::vector<LearnedException>> learn_from_restored_item(
    db::Database& db, std::span<const std::int64_t> ids) {
  // Begun before the read: the write lock is already held when the map is loaded, so what is
  // written back below rests on a map nobody else has changed since.
  auto transaction = TRY(db::Transaction::begin(db, db::TransactionKind::Immediate));
  LearnedExceptions map = read_learned_exceptions(db);
  std::vector<LearnedException> learned;
  for (std::int64_t id : ids) {
    auto entry = TRY(read_restored_entry(db, id));
    // Skips an id without stopping the others: an entry that is gone, a folder, a run without a
    // rule, or a rule that does not learn.
    if (!entry || entry->is_folder || !entry->rule_key || !learns(*entry->rule_key)) continue;
    auto extension = learned_extension(entry->original_path);
    if (!extension) continue;
    // This may create an empty list, but a new list cannot hold the extension, so the push below
    // follows at once and no empty key is left behind.
    auto& list = map[*entry->rule_key];
    // Also covers repeats within one call: restoring two .png files of the same rule learns "png"
    // once and returns one pair.
    if (std::find(list.begin(), list.end(), *extension) != list.end()) continue;
    list.push_back(*extension);
    learned.push_back({*entry->rule_key, *extension});
  }
  if (learned.empty()) return learned;  // nothing to store: the transaction rolls back
  TRY(write_learned_exceptions(db, map));
  TRY(transaction.commit());
  return learned;
}

Result<std::vector<LearnedException>> learn_for_restore(db::Database& db,
                                                        std::span<const std::int64_t> ids) {
  auto learned = learn_from_restored_item(db, ids);
  if (!learned) return tl::make_unexpected(CoreError(learned.error()));
  return std::move(*learned);
}

// Forgetting an unknown rule or extension is not an error: the map is written back with the same
// pairs.
db::SqlResult<void> forget_learned_exception(db::Database& db, std::string_view rule_key,
                                             std::string_view extension) {
  auto transaction = TRY(db::Transaction::begin(db, db::TransactionKind::Immediate));
  LearnedExceptions map = read_learned_exceptions(db);
  if (auto it = map.find(std::string(rule_key)); it != map.end()) {
    std::erase(it->second, extension);
    if (it->second.empty()) map.erase(it);
  }
  TRY(write_learned_exceptions(db, map));
  return transaction.commit();
}

std::vector<LearnedException> learned_exception_pairs(const LearnedExceptions& map) {
  std::vector<LearnedException> out;
  for (const auto& [key, extensions] : map) {
    for (const std::string& extension : extensions) out.push_back({key, extension});
  }
  return out;
}

}  // namespace quib::rules
