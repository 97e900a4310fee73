// Building and writing the configuration file.
#include "core/config/config_file.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/json/json_in.h"
#include "core/organizer/organizer_settings.h"
#include "core/rules/schedule.h"
#include "platform/platform.h"

namespace quib::wizard {

using Json = nlohmann::ordered_json;

// `Json` keeps members in insertion order, so the order of these assignments is the key order of
// the output; a plain `nlohmann::json` would sort them.
Json thresholds_json(const settings::Thresholds& t) {
  Json out = Json::object();
  out["lowSpaceGb"] = t.low_space_gb;
  out["bigProgramGb"] = t.big_program_gb;
  out["bigInstallerMb"] = t.big_installer_mb;
  out["bigFileMb"] = t.big_file_mb;
  return out;
}

namespace {

using SortedJson = nlohmann::json;

// The stored JSON text as a value whose objects have their members sorted by key; null for a
// text that is not JSON.
SortedJson parsed_sorted(std::string_view text) {
  auto doc = json::JsonDoc::parse(text);
  if (!doc) return nullptr;
  // The conversion to the map-backed `SortedJson` does the sorting. Parentheses matter: with
  // braces the library may wrap the value in a one-element array.
  return SortedJson(doc->root());
}

std::string compact(const SortedJson& value) {
  // An indent of -1 puts everything on one line. The `replace` handler writes U+FFFD for bytes
  // that are not UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

// Turns a rule's JSON text back into a value, so that the file nests it instead of quoting it as a
// string. Passing through `SortedJson` keeps its keys sorted inside the insertion-ordered
// document; a text that does not parse becomes null.
Json embedded(std::string_view text) {
  auto doc = json::JsonDoc::parse(text);
  if (!doc) return nullptr;
  return Json(SortedJson(doc->root()));
}

Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

db::SqlResult<std::vector<RuleExport>> exported_rules(db::Database& db, std::string_view root) {
  // `clave IS NULL` is 0 for a rule with a key and 1 for one without, so with ids 1 (null), 2
  // (keyed) and 3 (null) the order is 2, 1, 3. The column numbers below follow this select list
  // and must change with it.
  auto stmt = TRY(db.prepare(
      "SELECT clave, nombre, carpetas, filtro, accion, frecuencia, activa FROM reglas "
      "ORDER BY clave IS NULL, id"));
  std::vector<RuleExport> rules;
  while (TRY(stmt.step())) {
    RuleExport rule;
    rule.key = TRY(stmt.column_optional_text(0));
    rule.name = TRY(stmt.column_text(1));
    // Stored text that is not JSON becomes null, which the rewrite passes through because it is no
    // array, and ends as the text "null".
    rule.folders = compact(rewrite_config_paths(parsed_sorted(TRY(stmt.column_text(2))), root));
    // Only the folders are rewritten: a path inside a filter would be exported as stored.
    rule.filter = compact(parsed_sorted(TRY(stmt.column_text(3))));
    rule.action = TRY(stmt.column_text(4));
    rule.frequency = TRY(stmt.column_text(5));
    rule.active = TRY(stmt.column_int64(6)) != 0;
    rules.push_back(std::move(rule));
  }
  return rules;
}

db::SqlResult<std::vector<AlbumLink>> exported_album_links(db::Database& db,
                                                           std::string_view root) {
  auto stmt =
      TRY(db.prepare("SELECT ruta_album, ruta_biblioteca FROM albumes_enlaces ORDER BY ruta_album"));
  std::vector<AlbumLink> links;
  while (TRY(stmt.step())) {
    // Each side is converted on its own, so a link may pair a placeholder path with an absolute
    // one outside the root.
    links.push_back(AlbumLink{to_root_placeholder_path(TRY(stmt.column_text(0)), root),
                              to_root_placeholder_path(TRY(stmt.column_text(1)), root)});
  }
  return links;
}

// The text in pieces, flushed, so that the file is whole on the disk before it replaces another.
OsResult<void> write_whole(platform::FileSystem& files, std::string_view path,
                           std::string_view text) {
  constexpr std::size_t kPiece = 64 * 1024;
  // `CreateAlways` empties a leftover file of the same name, so no old bytes can trail a shorter
  // document.
  auto handle = TRY(files.open(path, platform::OpenOptions{platform::Access::Write,
                                                           platform::Disposition::CreateAlways,
                                                           platform::Share::Read}));
  // `substr` shortens the last piece: 150,000 bytes go out as 65,536, 65,536 and 18,928. An empty
  // text writes nothing but still leaves an empty file.
  for (std::size_t at = 0; at < text.size(); at += kPiece) {
    const std::string_view piece = text.substr(at, kPiece);
    TRY(handle->write(std::as_bytes(std::span(piece.data(), piece.size()))));
  }
  // The handle goes out of scope on return, before `write_config_file` puts the file in place of
  // the target.
  return handle->flush();
}

Json rule_json(const RuleExport& rule) {
  Json out = Json::object();
  out["key"] = optional_text(rule.key);
  out["name"] = rule.name;
  out["folders"] = embedded(rule.folders);
  out["filter"] = embedded(rule.filter);
  out["action"] = rule.action;
  out["frequency"] = rule.frequency;
  out["active"] = rule.active;
  return out;
}

}  // namespace

db::SqlResult<ConfigFile> build_config_file(db::Database& db, std::string_view root) {
  ConfigFile file;
  file.rules = TRY(exported_rules(db, root));
  file.album_links = TRY(exported_album_links(db, root));
  file.maintenance_hour = rules::format_maintenance_time(TRY(rules::get_maintenance_hour(db)));
  file.exported_at = format_rfc3339_utc(os().clock().now());
  // The root itself stays absolute, while the paths inside it carry the placeholder.
  file.root = std::string(root);
  for (const std::string& input : TRY(organizer::list_input_folders(db))) {
    file.inputs.push_back(to_root_placeholder_path(input, root));
  }
  file.thresholds = settings::read_thresholds(db);
  file.backup =
      BackupExport{disk_backup::load_backup_disk(db), disk_backup::load_copy_options(db)};
  return file;
}

std::string config_file_text(const ConfigFile& file) {
  Json out = Json::object();
  out["format"] = file.format;
  out["version"] = file.version;
  out["exportedAt"] = file.exported_at;
  out["root"] = file.root;
  out["inputs"] = file.inputs;
  // Starting from an explicit array makes an empty list come out as `[]`; an untouched member
  // would be null.
  out["rules"] = Json::array();
  for (const RuleExport& rule : file.rules) out["rules"].push_back(rule_json(rule));
  out["maintenanceHour"] = file.maintenance_hour;
  out["thresholds"] = settings::thresholds_json(file.thresholds);
  out["albumLinks"] = Json::array();
  for (const AlbumLink& link : file.album_links) {
    Json item = Json::object();
    item["album"] = link.album;
    item["library"] = link.library;
    out["albumLinks"].push_back(std::move(item));
  }
  if (file.backup) {
    Json backup = Json::object();
    backup["disk"] = disk_backup::disk_record_json(file.backup->disk);
    backup["options"] = disk_backup::copy_options_json(file.backup->options);
    out["backup"] = std::move(backup);
  } else {
    // `build_config_file` always fills the backup, so this serves documents obtained otherwise,
    // such as one read from a file without it. The key is still written, as null.
    out["backup"] = nullptr;
  }
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

Result<void, std::string> write_config_file(const ConfigFile& file, std::string_view path) {
  platform::FileSystem& files = os().files();
  const std::string temporary = std::string(path) + std::string(kConfigTempSuffix);
  auto written = write_whole(files, temporary, config_file_text(file));
  // Runs only once the write and flush have succeeded, so `written` holds the error of whichever
  // step failed first.
  if (written) written = files.replace(temporary, path);
  if (!written) {
    // A temporary left by a write cut short is only half a document: it goes.
    (void)files.delete_file(temporary);
    // The result of the delete is dropped above, so the message tells the original failure and not
    // one of the cleanup.
    return fail(fmt::format(fmt::runtime(kCannotSaveConfig), path, written.error().text()));
  }
  return {};
}

std::string to_root_placeholder_path(std::string_view path, std::string_view root) {
  const auto path_list = winpath::lowercase_components(path);
  const auto root_list = winpath::lowercase_components(root);
  // Whole names are compared, so `D:\Fotos2` is not inside `D:\Fotos`. The `>=` also leaves the
  // root itself unchanged, as nothing would follow the placeholder.
  if (root_list.size() >= path_list.size() || !winpath::components_start_with(path_list, root_list)) {
    return std::string(path);
  }
  // The path's own names after as many names as the root has, in the path's case.
  const winpath::PathParts path_parts = winpath::split(path);
  const winpath::PathParts root_parts = winpath::split(root);
  std::string out(kRootPlaceholder);
  // With root `D:\Fotos`, the path `d:\fotos\2024\A.jpg` becomes `{raiz}\2024\A.jpg`: the root's
  // names are skipped by count, not by text length.
  for (std::size_t i = root_parts.components.size(); i < path_parts.components.size(); ++i) {
    out += '\\';
    out += path_parts.components[i];
  }
  return out;
}

nlohmann::json rewrite_config_paths(const nlohmann::json& folders, std::string_view root) {
  // Works on a copy, so the caller's value stays as it was; a null or any other non-array goes
  // back untouched.
  nlohmann::json out = folders;
  if (!out.is_array()) return out;
  for (auto& folder : out) {
    if (!folder.is_object()) continue;
    auto path = folder.find("path");
    // The type check must come before `get<std::string>()`, which throws on a value that is not a
    // string.
    if (path == folder.end() || !path->is_string()) continue;
    *path = to_root_placeholder_path(path->get<std::string>(), root);
  }
  return out;
}

}  // namespace quib::wizard
