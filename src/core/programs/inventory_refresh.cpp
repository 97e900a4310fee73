// The inventory refresh: one transaction that writes every scanned entry, the events of what
// came and went, and the first-time import of the previous system's lists.
#include "core/programs/inventory_refresh.h"

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/json/json_in.h"
#include "core/programs/program_records.h"
#include "core/programs/programs_pass.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

using std::chrono::system_clock;

constexpr std::string_view kImportedKey = "programas_importados";
constexpr std::string_view kReferenceFile = ".programas.json";
constexpr std::string_view kRecentFile = "desinstalados_recientes.json";
// The previous system wrote small lists; anything larger is not one of its files.
constexpr std::uint64_t kMaxListBytes = 16 * 1024 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The source name of the Store apps among the Uninstall roots.
constexpr std::string_view kStoreSource = "tienda";

// The four keys both lists may hold, each missing, null or a string.
struct ListedProgram {
  std::optional<std::string> key;
  std::optional<std::string> name;
  std::optional<std::string> publisher;
  std::optional<std::string> folder;
  std::optional<std::string> date;
};

constexpr std::string_view kReferenceFields[] = {"Clave", "Nombre", "Editor", "Ruta"};
constexpr std::string_view kRecentFields[] = {"Nombre", "Editor", "Ruta", "Fecha"};

json::Read<ListedProgram> read_reference_program(const json::JsonIn& in) {
  if (!in.is_object()) return tl::make_unexpected(in.invalid_type("struct ReferenceProgram"));
  auto record = TRY(json::RecordIn::open(in, "ReferenceProgram", kReferenceFields));
  ListedProgram program;
  program.key = TRY(record.optional_field(0, json::read_string));
  program.name = TRY(record.optional_field(1, json::read_string));
  program.publisher = TRY(record.optional_field(2, json::read_string));
  program.folder = TRY(record.optional_field(3, json::read_string));
  return program;
}

json::Read<ListedProgram> read_recent_uninstall(const json::JsonIn& in) {
  if (!in.is_object()) return tl::make_unexpected(in.invalid_type("struct ReferenceRecent"));
  auto record = TRY(json::RecordIn::open(in, "ReferenceRecent", kRecentFields));
  ListedProgram program;
  program.name = TRY(record.optional_field(0, json::read_string));
  program.publisher = TRY(record.optional_field(1, json::read_string));
  program.folder = TRY(record.optional_field(2, json::read_string));
  program.date = TRY(record.optional_field(3, json::read_string));
  return program;
}

// A list file of the previous system: an array of objects or one object; anything unreadable
// or malformed is an empty list.
std::vector<ListedProgram> read_listed_programs(std::string_view folder, std::string_view file,
                                                json::Reader<ListedProgram> reader) {
  auto& files = os().files();
  const std::string path = winpath::join(folder, file);
  auto stat = files.stat(path, platform::Follow::Links);
  if (!stat || stat->is_directory() || stat->size > kMaxListBytes) return {};
  auto bytes = platform::read_file(files, path);
  if (!bytes) return {};
  std::string_view text = *bytes;
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (!text::valid_utf8(text)) return {};
  auto doc = json::JsonDoc::parse(text);
  if (!doc) return {};
  json::JsonIn root(*doc);
  if (auto list = json::read_list(root, reader)) return std::move(*list);
  if (auto one = reader(root)) return {std::move(*one)};
  return {};
}

std::string strip_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return std::string(text);
}

db::SqlResult<void> bind_optional(db::Statement& stmt, int index,
                                  const std::optional<std::string>& value) {
  if (value) return stmt.bind(index, *value);
  return stmt.bind_null(index);
}

// Takes over the previous system's lists into an empty table. Returns whether a reference
// program list was read (the refresh then has a baseline).
db::SqlResult<bool> import_previous_system(db::Database& db, system_clock::time_point now,
                                           const std::optional<std::string>& folder) {
  bool baseline = false;
  if (folder) {
    auto programs = read_listed_programs(*folder, kReferenceFile, read_reference_program);
    baseline = !programs.empty();
    for (const auto& program : programs) {
      if (!program.key || !program.name) continue;
      auto stmt = TRY(db.prepare(
          "INSERT OR IGNORE INTO programas (clave, nombre, editor, ruta, origen, visible) "
          "VALUES (?1, ?2, ?3, ?4, 'referencia', 0)"));
      TRY(stmt.bind(1, *program.key));
      TRY(stmt.bind(2, *program.name));
      TRY(bind_optional(stmt, 3, program.publisher));
      std::optional<std::string> path;
      if (program.folder) path = strip_quotes(*program.folder);
      TRY(bind_optional(stmt, 4, path));
      TRY(stmt.run());
    }
    // The recent uninstalls only mean something beside a program list.
    if (baseline) {
      for (const auto& recent : read_listed_programs(*folder, kRecentFile, read_recent_uninstall)) {
        if (!recent.name || !recent.date) continue;
        auto when = parse_rfc3339(*recent.date);
        if (!when || now - *when > kRecentUninstallAge) continue;
        auto stmt = TRY(db.prepare(
            "INSERT OR IGNORE INTO programas (clave, nombre, editor, ruta, origen, "
            "desinstalado_en) VALUES (?1, ?2, ?3, ?4, 'referencia', ?5)"));
        TRY(stmt.bind(1, "referencia:" + *recent.name));
        TRY(stmt.bind(2, *recent.name));
        TRY(bind_optional(stmt, 3, recent.publisher));
        TRY(bind_optional(stmt, 4, recent.folder));
        TRY(stmt.bind(5, format_rfc3339_utc(*when)));
        TRY(stmt.run());
      }
    }
  }
  TRY(write_setting_value(db, kImportedKey, format_rfc3339_utc(now)));
  return baseline;
}

// The drive of the installed files: the install folder (through a junction to its target),
// else the icon's executable, else the uninstaller's.
std::optional<std::string> entry_drive(const UninstallEntry& entry,
                                       const std::optional<std::string>& location) {
  if (location) {
    std::string folder = *location;
    auto& files = os().files();
    if (auto stat = files.stat(folder, platform::Follow::NoLinks);
        stat && stat->is_reparse_point() && stat->reparse_tag == platform::reparse::kMountPoint) {
      if (auto target = files.link_target(folder)) folder = *target;
    }
    if (auto drive = install_location_drive(folder)) return drive;
  }
  for (const auto* command : {&entry.display_icon, &entry.uninstall_string}) {
    if (!*command) continue;
    if (auto path = parse_command_path(**command)) {
      if (auto drive = install_location_drive(*path)) return drive;
    }
  }
  return std::nullopt;
}

// "YYYYMMDD" with blanks around it → "YYYY-MM-DD"; the digits are not checked as a date.
std::optional<std::string> install_day(const std::optional<std::string>& date) {
  if (!date) return std::nullopt;
  const std::string digits = text::trim_unicode_whitespace(*date);
  if (digits.size() != 8) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

std::optional<std::string> entry_icon(const UninstallEntry& entry) {
  if (entry.display_icon && !text::trim_unicode_whitespace(*entry.display_icon).empty()) {
    return entry.display_icon;
  }
  if (!entry.uninstall_string) return std::nullopt;
  auto path = parse_command_path(*entry.uninstall_string);
  // An MSI uninstaller is Windows's own program, not an icon of this one.
  if (!path || text::to_lower(*path).find("msiexec") != std::string::npos) return std::nullopt;
  return path;
}

db::SqlResult<void> upsert_entry(db::Database& db, const UninstallEntry& entry, bool visible,
                                 const std::string& now_text) {
  auto stmt = TRY(db.prepare(
      "INSERT INTO programas (clave, nombre, editor, version, ruta, unidad, desinstalador, "
      "instalado_en, origen, tamano, tamano_aprox, visto_en, visible, icono)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 1, ?11, ?12, ?13)\n"
      "ON CONFLICT (clave) DO UPDATE SET nombre = excluded.nombre, editor = excluded.editor, "
      "version = excluded.version, ruta = excluded.ruta, unidad = excluded.unidad, "
      "desinstalador = excluded.desinstalador, instalado_en = excluded.instalado_en, "
      "origen = excluded.origen, visible = excluded.visible, icono = excluded.icono, "
      "desinstalado_en = NULL, "
      "medido_en = CASE WHEN programas.ruta IS excluded.ruta THEN programas.medido_en END"));
  const auto location = clean_install_location(entry.install_location);
  TRY(stmt.bind(1, entry.key));
  TRY(stmt.bind(2, entry.display_name.value_or("")));
  TRY(bind_optional(stmt, 3, entry.publisher));
  TRY(bind_optional(stmt, 4, entry.display_version));
  TRY(bind_optional(stmt, 5, location));
  TRY(bind_optional(stmt, 6, entry_drive(entry, location)));
  TRY(bind_optional(stmt, 7, entry.uninstall_string));
  TRY(bind_optional(stmt, 8, install_day(entry.install_date)));
  TRY(stmt.bind(9, entry.is_store ? std::string_view("tienda") : std::string_view("escritorio")));
  if (entry.estimated_size_kb) {
    TRY(stmt.bind(10, static_cast<std::int64_t>(*entry.estimated_size_kb) * 1024));
  } else {
    TRY(stmt.bind_null(10));
  }
  TRY(stmt.bind(11, now_text));
  TRY(stmt.bind(12, std::int64_t{visible ? 1 : 0}));
  TRY(bind_optional(stmt, 13, entry_icon(entry)));
  return stmt.run();
}

struct KnownRow {
  std::optional<std::string> uninstalled_at;
  std::string origin;
};

db::SqlResult<std::map<std::string, KnownRow>> read_known_rows(db::Database& db) {
  auto stmt = TRY(db.prepare("SELECT clave, desinstalado_en, origen FROM programas"));
  std::map<std::string, KnownRow> rows;
  while (TRY(stmt.step())) {
    rows[TRY(stmt.column_text(0))] =
        KnownRow{TRY(stmt.column_optional_text(1)), TRY(stmt.column_text(2))};
  }
  return rows;
}

// The name of the source an entry was read from: "tienda" for the Store, the Uninstall root for
// a registry entry (empty when it has no registry path).
std::string source_of(const UninstallEntry& entry) {
  return entry.is_store ? std::string(kStoreSource) : registry_root_of(entry);
}

std::set<std::string> unread_names(const UnreadSources& unread) {
  std::set<std::string> names(unread.registry_roots.begin(), unread.registry_roots.end());
  if (unread.store) names.insert(std::string(kStoreSource));
  return names;
}

// The stored sources without a baseline; an unreadable value counts as none.
std::set<std::string> read_unread_at_baseline(db::Database& db) {
  auto stored = read_setting_value(db, kUnreadAtBaselineKey);
  if (!stored) return {};
  auto doc = json::JsonDoc::parse(*stored);
  if (!doc) return {};
  auto list = json::read_list<std::string>(json::JsonIn(*doc), json::read_string);
  if (!list) return {};
  return {list->begin(), list->end()};
}

db::SqlResult<void> write_unread_at_baseline(db::Database& db, const std::set<std::string>& names) {
  if (names.empty()) {
    auto stmt = TRY(db.prepare("DELETE FROM ajustes WHERE clave = ?1"));
    TRY(stmt.bind(1, kUnreadAtBaselineKey));
    return stmt.run();
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& name : names) list.push_back(name);
  return write_setting_value(db, kUnreadAtBaselineKey, list.dump());
}

db::SqlResult<void> forget_pass_fingerprints(db::Database& db) {
  auto stmt = TRY(db.prepare("DELETE FROM ajustes WHERE clave IN (?1, ?2)"));
  TRY(stmt.bind(1, kFingerprintKey));
  TRY(stmt.bind(2, kRegistryFingerprintKey));
  return stmt.run();
}

db::SqlResult<void> prune(db::Database& db, system_clock::time_point now) {
  auto rows = TRY(db.prepare("DELETE FROM programas WHERE desinstalado_en < ?1"));
  TRY(rows.bind(1, format_rfc3339_utc(now - kUninstalledRowLifetime)));
  TRY(rows.run());
  auto events = TRY(db.prepare("DELETE FROM programas_eventos WHERE fecha < ?1"));
  TRY(events.bind(1, format_rfc3339_utc(now - kEventLifetime)));
  return events.run();
}

}  // namespace

std::optional<std::string> clean_install_location(const std::optional<std::string>& location) {
  if (!location) return std::nullopt;
  std::string cleaned = strip_quotes(text::trim_unicode_whitespace(*location));
  while (!cleaned.empty() && cleaned.back() == '\\') cleaned.pop_back();
  if (cleaned.empty()) return std::nullopt;
  return cleaned;
}

std::optional<std::string> install_location_drive(std::string_view path) {
  if (text::to_lower(path).find("\\windows\\") != std::string::npos) return std::nullopt;
  auto parts = winpath::lowercase_components(path);
  if (parts.empty() || parts.front().size() != 2 || parts.front()[1] != ':') return std::nullopt;
  return text::to_upper(parts.front());
}

db::SqlResult<InventoryChanges> refresh_program_inventory(
    db::Database& db, const std::vector<UninstallEntry>& entries, const UnreadSources& unread,
    system_clock::time_point now, const std::optional<std::string>& previous_system) {
  auto transaction = TRY(db::Transaction::begin(db));
  const std::string now_text = format_rfc3339_utc(now);

  bool table_was_empty = false;
  {
    auto count = TRY(db.prepare("SELECT COUNT(*) = 0 FROM programas"));
    if (TRY(count.step())) table_was_empty = TRY(count.column_int64(0)) != 0;
  }
  // Without a baseline every program would be reported as newly installed.
  bool baseline = !table_was_empty;
  if (table_was_empty && !read_setting_value(db, kImportedKey)) {
    baseline = TRY(import_previous_system(db, now, previous_system));
  }

  // The sources that have not been read since the table got its baseline: their programs are
  // no news. On the first refresh they are this scan's unread sources.
  std::set<std::string> without_baseline =
      table_was_empty ? unread_names(unread) : read_unread_at_baseline(db);
  const std::set<std::string> stored_without_baseline =
      table_was_empty ? std::set<std::string>{} : without_baseline;

  const auto known = TRY(read_known_rows(db));
  std::set<std::string> visible_keys;
  for (const auto& entry : filter_uninstall_entries(entries)) visible_keys.insert(entry.key);

  InventoryChanges changes;
  std::set<std::string> seen;
  // Whether a program came or went: the pass's stored fingerprints then no longer describe the
  // table.
  bool set_changed = false;
  for (const auto& entry : entries) {
    seen.insert(entry.key);
    const bool visible = visible_keys.contains(entry.key);
    TRY(upsert_entry(db, entry, visible, now_text));
    auto before = known.find(entry.key);
    const bool arrived = before == known.end() || before->second.uninstalled_at.has_value();
    if (arrived) set_changed = true;
    const bool reportable = baseline && !(table_was_empty && entry.is_store) &&
                            !without_baseline.contains(source_of(entry));
    if (visible && arrived && reportable) {
      auto location = clean_install_location(entry.install_location);
      TRY(add_program_event(db, now, "instalado", entry.display_name.value_or(""),
                            location ? std::optional<std::string_view>(*location) : std::nullopt));
      changes.installed.push_back(entry.key);
    }
  }

  for (const auto& [key, row] : known) {
    if (row.uninstalled_at || seen.contains(key)) continue;
    // A source that could not be read says nothing about its programs: a failed Store listing
    // about the Store apps, an unread Uninstall root about any other row.
    if (row.origin == "tienda" ? unread.store : !unread.registry_roots.empty()) continue;
    const auto visibility = TRY(program_visibility(db, key));
    auto mark = TRY(db.prepare("UPDATE programas SET desinstalado_en = ?2 WHERE clave = ?1"));
    TRY(mark.bind(1, key));
    TRY(mark.bind(2, now_text));
    TRY(mark.run());
    set_changed = true;
    if (visibility.visible) {
      TRY(add_program_event(db, now, "desinstalado", visibility.name, std::nullopt));
      changes.uninstalled.push_back(visibility.name);
    }
  }

  // A source read now has its baseline from now on.
  const std::set<std::string> still_unread = unread_names(unread);
  std::erase_if(without_baseline,
                [&](const std::string& name) { return !still_unread.contains(name); });
  if (table_was_empty || without_baseline != stored_without_baseline) {
    TRY(write_unread_at_baseline(db, without_baseline));
  }
  // The pass compares its stored fingerprints with the installed set to decide whether to
  // refresh: after a refresh of its own it stores them again, but after one of another caller
  // (the uninstall check) a program that came back would look like no change at all.
  if (set_changed) TRY(forget_pass_fingerprints(db));
  TRY(prune(db, now));
  TRY(transaction.commit());
  return changes;
}

}  // namespace quib::programs
