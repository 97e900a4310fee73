// What the organizer works with: the test-mode switch, the library root and the watched input
// folders (table carpetas, tipo 'entrada').
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/json/json_in.h"
#include "core/settings/test_mode.h"
#include "db/database.h"

namespace quib::organizer {

// The test-mode switch lives beside the settings, where every area may read it.
using settings::is_acting_on_real;
using settings::is_acting_on_real_folders;
using settings::kActingOnRealFoldersKey;
using settings::set_acting_on_real_folders;

// The watched input folders in id order ("SELECT ruta FROM carpetas WHERE tipo = 'entrada' AND
// vigilada = 1 ORDER BY id").
db::SqlResult<std::vector<std::string>> list_input_folders(db::Database& db);

// The library root of the profile, chosen from the drives now and stored when none is set (see
// settings::library_root). Fails with the database error's own message, without a prefix.
Result<std::string, std::string> library_root_or_default(db::Database& db);

// The library root and the watched input folders: the folders the duplicate, same-photo and
// big-file searches stay inside.
struct LibraryAndInputFolders {
  std::vector<std::string> folders;  // the root, then every input folder
  std::string root;
  std::vector<std::string> inputs;  // in carpetas id order
};

// The library root of the profile (chosen from the drives now and stored when none is set) and
// the watched input folders. Fails with the database error's own message.
Result<LibraryAndInputFolders, std::string> library_and_input_folders(db::Database& db);

// Where the organizer acts: the real library and input folders, or the test copy.
enum class Target { real, test };
// How one kind of media is arranged: year folders, year and month folders, or left as it is.
enum class Sorting { year, yearMonth, none };

std::string_view target_name(Target target);    // "real", "test"
std::string_view sorting_name(Sorting sorting);  // "year", "yearMonth", "none"
// A Target or Sorting from JSON: a string naming the variant or an object with exactly one key
// naming it; names match exactly. Else the reason, as the argument readers word it.
json::Read<Target> read_target(const json::JsonIn& in);
json::Read<Sorting> read_sorting(const json::JsonIn& in);

// The test copy (they do not look at the disk): %LOCALAPPDATA%\Quib\Prueba organizar, its
// input folder "Puente iPhone" and its library root "Biblioteca".
std::string test_copy_dir();
std::string test_copy_bridge_dir();
std::string test_copy_library_dir();

// Whether the path names an existing folder, links followed.
bool is_existing_folder(std::string_view path);

inline constexpr std::string_view kPhotoSortingKey = "orden_fotos";
inline constexpr std::string_view kVideoSortingKey = "orden_videos";

// Stores the Sorting as its JSON string under orden_videos (video) or orden_fotos.
Result<void> save_sorting(db::Database& db, bool video, Sorting sorting);
// The stored Sorting; year when it is missing, unreadable or not a JSON Sorting.
Sorting load_sorting(db::Database& db, std::string_view key);

struct FolderFormats {
  std::string photo_template;
  std::string video_template;
  // Every template used so far; always holds the default, photo_template and video_template.
  std::vector<std::string> used_templates;
};
// The templates in use; never fails (refused or missing values read as the default).
FolderFormats load_folder_formats(db::Database& db);
// Validates the template and stores it for both kinds and in the used list: false (nothing
// written) when it is not valid; the first failing write's error.
Result<bool> save_folder_format(db::Database& db, std::string_view template_text);

// Registers the path as a watched input folder (an existing row of that path, any tipo, becomes
// one and keeps its id).
Result<void> add_input_folder_row(db::Database& db, std::string_view path);
// Unregisters the input folder (rows of other tipos stay).
Result<void> remove_input_folder_row(db::Database& db, std::string_view path);
// Registers the iPhone bridge folder when no input folder row exists and the folder does.
Result<void> ensure_default_input_folder(db::Database& db);

// %USERPROFILE%\iCloudDrive\Puente iPhone; nothing without USERPROFILE.
std::optional<std::string> icloud_bridge_dir();
// OneDriveConsumer, else OneDrive, the first that names an existing folder.
std::optional<std::string> onedrive_dir();
// The first existing camera-roll folder below `base`.
std::optional<std::string> camera_roll_dir(std::string_view base);

struct OrganizerConfig {
  std::string root;
  std::vector<std::string> input_folders;
  Sorting photo_sorting = Sorting::year;
  Sorting video_sorting = Sorting::year;
  bool screenshots_apart = true;
  FolderFormats formats;
};
// Everything a pass needs for the Target. For real it registers the default input folder and the
// profile's root when they are missing; the first failing step's error.
Result<OrganizerConfig> load_organizer_config(db::Database& db, Target target);

}  // namespace quib::organizer
