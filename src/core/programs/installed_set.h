// What is installed or in use at one moment, so that nothing a program still needs is ever
// taken for a leftover; which programs Windows or other programs need; and the Shortcut record
// of the shortcut listing.
//
// The members' other names, as the removal code calls them: scan_roots = search_roots,
// machine_roots = program_roots, installed_folders = program_folders, in_use_paths =
// running_paths, installed_words = words, footprints = uninstalled_footprints, uninstalled =
// uninstalled_programs.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json_in.h"
#include "core/programs/uninstall_registry.h"
#include "db/database.h"

namespace quib::programs {

struct UninstalledProgram {
  std::string name;
  std::optional<std::string> publisher;
  std::optional<std::string> folder;
  std::string uninstalled_at;  // RFC 3339 as stored
  bool operator==(const UninstalledProgram&) const = default;
};

struct InstalledSet {
  std::set<std::string> words;
  std::set<std::string> compact_names;  // of at least 4 characters
  // Lower-cased, without trailing backslashes, none under \windows\, each of 3 parts or more.
  std::vector<std::string> program_folders;
  std::vector<std::string> running_paths;  // lower-cased
  std::vector<UninstalledProgram> uninstalled_programs;
  // (footprint path lower-cased without trailing backslashes, program name)
  std::vector<std::pair<std::string, std::string>> uninstalled_footprints;
  std::vector<std::string> program_roots;
  std::vector<std::string> search_roots;
};

enum class UserDataRoots { Excluded, Included };

// Builds the set from the scanned entries (every entry counts, filtered or not), the programs
// of the inventory that are not uninstalled, the services and driver providers, the running
// processes, the uninstalled programs and their footprints. Fails only with the database error
// of one of its queries; a Windows source that cannot be read leaves its part empty.
db::SqlResult<InstalledSet> build_installed_set(db::Database& db,
                                                const std::vector<UninstallEntry>& entries,
                                                std::string_view library_root,
                                                UserDataRoots user_data);

// The rows with desinstalado_en set, in row order; one whose date does not parse is left out.
db::SqlResult<std::vector<UninstalledProgram>> list_uninstalled_programs(db::Database& db);

// (huellas.ruta, huellas.nombre) of the footprints of uninstalled programs, in row order.
db::SqlResult<std::vector<std::pair<std::string, std::string>>> uninstalled_footprints(
    db::Database& db);

// The executable paths of the running processes that can be read.
std::vector<std::string> running_process_paths();
// The executables of the Win32 services (Type bit 0x10 or 0x20).
std::vector<std::string> list_service_executables();
// The Win32 services' key names, and the folder names of their executables outside \windows\.
std::vector<std::string> list_service_images();
// The ProviderName of every device instance of every device class, sorted, without repeats.
std::vector<std::string> list_driver_providers();

// Why a program must not be uninstalled or moved, or none.
std::optional<std::string> essential_program_reason(std::string_view name,
                                                    const std::optional<std::string>& publisher);

// The texts of essential_program_reason.
extern const std::string_view kReasonMediaExtension;
extern const std::string_view kReasonNeededByOthers;
extern const std::string_view kReasonHardware;
extern const std::string_view kReasonPartOfWindows;

// One shortcut as the shortcut listing prints it.
struct Shortcut {
  std::string path;
  std::string target;
  std::string arguments;  // empty when missing
  std::string icon;       // empty when missing
  bool operator==(const Shortcut&) const = default;
};
// Reads one Shortcut object; "missing field `target`", "duplicate field `path`", …
json::Read<Shortcut> read_shortcut(const json::JsonIn& in);

}  // namespace quib::programs
