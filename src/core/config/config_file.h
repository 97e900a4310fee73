// The configuration file ("quib-configuracion", version 1): the user's choices carried from one
// installation to another, or kept beside the backup's mirror. This side builds the document from
// the database and writes it; paths inside the library root are written relative to it through
// the root placeholder "{raiz}".
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/settings/backup_records.h"
#include "core/settings/typed_settings.h"
#include "db/database.h"

namespace quib::wizard {

inline constexpr std::string_view kConfigFormat = "quib-configuracion";
inline constexpr std::uint32_t kConfigVersion = 1;
inline constexpr std::string_view kRootPlaceholder = "{raiz}";
inline constexpr std::string_view kCannotSaveConfig = "No se pudo guardar {}: {}.";
inline constexpr std::string_view kCannotReadConfig = "No se pudo leer {}: {}.";
inline constexpr std::string_view kNotAConfig = "Ese archivo no es una configuración de Quib.";
inline constexpr std::string_view kNewerConfig =
    "Esa configuración es de una versión más nueva de Quib. Actualiza Quib para importarla.";
inline constexpr std::string_view kIncompleteConfig = "La configuración está incompleta: {}.";
// The reasons inside kCannotReadConfig that are the program's own.
inline constexpr std::string_view kConfigTooLarge = "el archivo pasa de 64 MB";
inline constexpr std::string_view kConfigNotUtf8 = "stream did not contain valid UTF-8";
// A longer file is no configuration of a home PC: it is refused unread.
inline constexpr std::uint64_t kMaxConfigBytes = 64ull * 1024 * 1024;
// The export is written beside its target under this suffix and then put in its place.
inline constexpr std::string_view kConfigTempSuffix = ".quib-tmp";

// One cleanup rule as the table reglas holds it. `folders` and `filter` are JSON texts (the
// stored values parsed, with sorted keys and the folders' paths in placeholder form; "null" for a
// stored text that is not JSON).
struct RuleExport {
  std::optional<std::string> key;
  std::string name;
  std::string folders = "null";
  std::string filter = "null";
  std::string action;
  std::string frequency;
  bool active = false;
  bool operator==(const RuleExport&) const = default;
};

struct AlbumLink {
  std::string album;
  std::string library;
  bool operator==(const AlbumLink&) const = default;
};

struct BackupExport {
  disk_backup::DiskRecord disk;
  disk_backup::CopyOptions options;
  bool operator==(const BackupExport&) const = default;
};

struct ConfigFile {
  std::string format{kConfigFormat};
  std::uint32_t version = kConfigVersion;
  std::string exported_at;
  std::string root;
  std::vector<std::string> inputs;
  std::vector<RuleExport> rules;
  std::string maintenance_hour = "04:00";
  settings::Thresholds thresholds;
  std::vector<AlbumLink> album_links;
  std::optional<BackupExport> backup;
  bool operator==(const ConfigFile&) const = default;
};

// The four thresholds as {"lowSpaceGb","bigProgramGb","bigInstallerMb","bigFileMb"}, in that
// order: the configuration file's form and the settings screen's.
nlohmann::ordered_json thresholds_json(const settings::Thresholds& thresholds);

// The document for the library `root` from the database: the rules (built-in ones first, each
// group in id order), the album links, the maintenance time, the watched input folders, the
// thresholds, the backup disk and options; exportedAt is the platform clock's now. Only reads;
// the first failing statement (or a column of an unexpected type) is returned.
db::SqlResult<ConfigFile> build_config_file(db::Database& db, std::string_view root);

// The document as its text: UTF-8 JSON indented by two spaces, keys in declared order, accented
// letters as they are, no newline at the end.
std::string config_file_text(const ConfigFile& file);

// Writes the document to "{path}.quib-tmp", flushes it and puts it in place of `path` (an
// earlier file there stays whole until the new one is), no folder made; on any failure the
// temporary is removed and the answer is "No se pudo guardar {}: {}." with the path and the
// system's error.
Result<void, std::string> write_config_file(const ConfigFile& file, std::string_view path);

// Reads the file whole and parses it: "No se pudo leer {}: {}." with the path and the system's
// error, kConfigTooLarge (a file over kMaxConfigBytes, not read) or kConfigNotUtf8.
Result<ConfigFile, std::string> read_config_file(std::string_view path);

// The document of a text, checked in this order: leading byte-order marks skipped; one JSON
// value with no key repeated in any object, an object whose "format" is exactly
// "quib-configuracion", else kNotAConfig; a "version" that is a whole number of 2 or more gives
// kNewerConfig whatever the rest holds; then every record by its table, the present members of
// each object in ascending key order (each nested record whole before the next member) and its
// missing required keys after them in table order, a record also as a list of its values in
// table order. The first problem gives kIncompleteConfig with its detail ("missing field `…`",
// "invalid type: … , expected …", "invalid value: …", "invalid length …"; null told as
// "unit value"). Keys no table lists are ignored.
Result<ConfigFile, std::string> parse_config_file(std::string_view text);

// "{raiz}\<the rest>" for a path strictly inside `root` (names compared lower-cased, the rest in
// the path's own case); any other path unchanged.
std::string to_root_placeholder_path(std::string_view path, std::string_view root);

// A rule's folder list with the `path` text of every folder object in placeholder form; any other
// value, element or member is copied unchanged.
nlohmann::json rewrite_config_paths(const nlohmann::json& folders, std::string_view root);

}  // namespace quib::wizard
