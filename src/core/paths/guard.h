// The path guard: decides from a path's text, the program's lists of managed and admitted folders
// and the reparse attributes of the path's own folders whether the program may touch the path,
// and the small path utilities that the guard and its neighbours share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/win_path.h"
#include "platform/files.h"

namespace quib::paths {

// The kind of access asked for.
enum class GuardMode {
  Act = 0,        // moves, renames, restores, removing empty folders, setting times, undo
  Trash = 1,      // sending to the trash; checked exactly like Act
  Link = 2,       // album hard links
  DeleteNow = 3,  // deleting temporary and cache items at once
};

// The lists the guard checks paths against (filled by the trash context).
struct GuardData {
  std::vector<std::string> system_root_components;  // normally {"c:"}
  std::vector<std::string> cache_base_components;   // the base of the cache folder table
  std::vector<std::string> managed_folders;         // library root, carpetas, test copy
  std::vector<std::string> allowed_items;           // folders and files admitted one by one
  std::vector<std::string> allowed_top_folders;     // top-level system drive folders admitted
  std::vector<std::string> delete_now_roots;        // folders below which deleting at once is fine
  // The current user's profile folder, lower-cased components: the only user whose temporary and
  // cache folders may be deleted at once. Empty: no user's.
  std::vector<std::string> user_profile_components;
  // The current user's SID, lower-cased: the only Recycle Bin folder whose items may be deleted
  // at once. Empty: none.
  std::string user_sid;
};

// The guard's reasons, as the user reads them after "Quib no puede tocar «…»: ".
inline constexpr std::string_view kReasonNotAbsolute = "la ruta no es completa";
inline constexpr std::string_view kReasonDotDot = "la ruta contiene «..»";
inline constexpr std::string_view kReasonOtherForm =
    "la ruta tiene una forma que Windows lee de otra manera";
inline constexpr std::string_view kReasonReservedName = "es un nombre reservado de Windows";
inline constexpr std::string_view kReasonDriveRoot = "es la raíz de una unidad";
inline constexpr std::string_view kReasonQuibTrash = "es la papelera de Quib";
inline constexpr std::string_view kReasonSystemFolder = "es una carpeta del sistema";
inline constexpr std::string_view kReasonRecycleBin = "está en la Papelera de reciclaje";
inline constexpr std::string_view kReasonNotTemporary =
    "solo se eliminan al momento los temporales y la Papelera de reciclaje";
inline constexpr std::string_view kReasonProgramSettings =
    "es una carpeta de configuración de programas";
inline constexpr std::string_view kReasonOutsideManaged =
    "está fuera de las carpetas que gestiona Quib";
inline constexpr std::string_view kReasonJunction =
    "pasa por un acceso directo de carpeta (enlace o unión)";
// A file whose content is only in the cloud: the program neither reads nor moves it.
inline constexpr std::string_view kReasonCloudOnly = "solo está en la nube";

// One look of a path (FileSystem::look), made the first time it is asked for and then shared by
// the guard and the caller that acts on the path: an item is asked about once, not once by the
// guard and again by the step that moves it.
class PathFacts {
 public:
  explicit PathFacts(std::string_view path) : path_(path) {}
  const std::string& path() const { return path_; }
  const platform::PathLook& look();
  // Whether the item was looked at already.
  bool looked() const { return look_.has_value(); }

 private:
  std::string path_;
  std::optional<platform::PathLook> look_;
};

// Nothing when `path` may be touched in `mode`, else the reason. Reads only the attributes of the
// path's own folders; never changes the disk. A list entry that is not an absolute drive path in
// plain form (empty text, "\", a relative or network path) admits nothing.
std::optional<std::string> check_path_safe(const GuardData& guard, std::string_view path,
                                           GuardMode mode);
// The same for the path of `facts`, whose look tells the links on the way when the guard needs
// them (and is made then).
std::optional<std::string> check_path_safe(const GuardData& guard, PathFacts& facts,
                                           GuardMode mode);

// Nothing when `path` may be the folder of a user's cleanup rule, else the guard's reason: it must
// be a complete path in plain form (no "..", no spelling Windows reads otherwise), no drive root,
// nothing in Quib's trash, the Recycle Bin or System Volume Information, and none of the system
// drive's Windows, program and program-settings folders. Lying outside the managed folders is no
// reason here: the run's guard decides item by item. Never touches the disk.
std::optional<std::string> check_rule_folder(std::span<const std::string> system_root_components,
                                             std::string_view path);

// Walks from `path` up through its parents while a level has more than `depth` lower-cased
// components; the reason kReasonJunction when such a level is a name-surrogate reparse point
// (junction, mount point, symbolic link). Levels that cannot be read are skipped. With `facts`
// of the path, a look that found the way free of links answers at once.
std::optional<std::string> check_no_junction(std::string_view path, std::size_t depth,
                                             PathFacts* facts = nullptr);

// The reason "está fuera de las carpetas que gestiona Quib".
std::string outside_managed_folders_reason();

// Refusals of spellings that Windows reads as another place than their text says: device and
// verbatim prefixes (\\?\, \\.\), a control character (a NUL ends the text Windows is given)
// or one of * ? " < > | anywhere, names ending in a dot or a space, ":" in a name (alternate data
// streams), reserved device names (CON, NUL, COM1, …, also with an extension) and names in 8.3
// alias form (PROGRA~1). Nothing when the spelling is plain.
std::optional<std::string> windows_form_reason(std::string_view path);

using winpath::component_to_lowercase;
using winpath::components_start_with;
using winpath::lowercase_components;

// True when `path` lies inside the system drive and its first name below the drive is windows,
// programdata, program files or program files (x86) (that folder itself included).
bool needs_admin_rights(std::span<const std::string> system_root_components, std::string_view path);
// The same for a path already split into lower-cased components.
bool needs_admin_rights(std::span<const std::string> system_root_components,
                        std::span<const std::string> components);

// Where `path` leads once its links are followed: the final path of its deepest existing folder
// (or file) joined with the names below it that do not exist yet, without the verbatim prefix
// Windows puts before a final path; nothing when no part of it can be resolved. A junction or
// link anywhere on the way can lead a harmless spelling to another place.
std::optional<std::string> resolved_path(std::string_view path);

// The item's BY_HANDLE_FILE_INFORMATION (links followed, folders included).
OsResult<platform::FileInformation> file_information(std::string_view path);

struct FileIdentity {
  std::uint32_t volume_serial = 0;
  std::uint64_t file_index = 0;
  bool operator==(const FileIdentity&) const = default;
};
// (volume serial number, file index): equal pairs are the same file.
OsResult<FileIdentity> file_identity(std::string_view path);

}  // namespace quib::paths
