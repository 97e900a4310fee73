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
#include "core/disk_backup/backup_records.h"
#include "core/settings/typed_settings.h"
#include "db/database.h"

namespace quib::wizard {

inline constexpr std::string_view kConfigFormat = "quib-configuracion";
inline constexpr std::uint32_t kConfigVersion = 1;
inline constexpr std::string_view kRootPlaceholder = "{raiz}";
inline constexpr std::string_view kCannotSaveConfig = "No se pudo guardar {}: {}.";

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

// The document for the library `root` from the database: the rules (built-in ones first, each
// group in id order), the album links, the maintenance time, the watched input folders, the
// thresholds, the backup disk and options; exportedAt is the platform clock's now. Only reads;
// the first failing statement (or a column of an unexpected type) is returned.
db::SqlResult<ConfigFile> build_config_file(db::Database& db, std::string_view root);

// The document as its text: UTF-8 JSON indented by two spaces, keys in declared order, accented
// letters as they are, no newline at the end.
std::string config_file_text(const ConfigFile& file);

// Writes the document to `path` in one write, creating or replacing the file (no folder made);
// "No se pudo guardar {}: {}." with the path and the system's error.
Result<void, std::string> write_config_file(const ConfigFile& file, std::string_view path);

// "{raiz}\<the rest>" for a path strictly inside `root` (names compared lower-cased, the rest in
// the path's own case); any other path unchanged.
std::string to_root_placeholder_path(std::string_view path, std::string_view root);

// A rule's folder list with the `path` text of every folder object in placeholder form; any other
// value, element or member is copied unchanged.
nlohmann::json rewrite_config_paths(const nlohmann::json& folders, std::string_view root);

}  // namespace quib::wizard
