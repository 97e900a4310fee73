// The organizer's settings and input folders, read from and written to quib.db.
#include "core/organizer/organizer_settings.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/win_path.h"
#include "core/drives.h"
#include "core/organizer/folder_templates.h"
#include "core/paths/app_folders.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "db/row_collectors.h"
#include "platform/platform.h"

namespace quib::organizer {

// Turns the rows of carpetas and the stored setting texts into the values an organizing pass works
// with, and writes them back. load_organizer_config ties the readers together: the real target
// gets its root and input folders from the database, the test target gets fixed paths below the
// test copy, and both then share the same stored sorting, screenshot switch and folder templates.
// Sortings and templates that cannot be read fall back to defaults, while a failing folder query
// or write hands its error to the caller.
db::SqlResult<std::vector<std::string>> list_input_folders(db::Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT ruta FROM carpetas WHERE tipo = 'entrada' AND vigilada = 1 ORDER BY id"));
  return TRY(db::collect_input_folder_rows(stmt));
}

// Flattens the database error to its text, the error type library_and_input_folders passes on
// unchanged.
Result<std::string, std::string> library_root_or_default(db::Database& db) {
  auto root = settings::library_root(db, core::all_drives());
  if (!root) return fail(root.error().text());
  return std::move(*root);
}

// Unlike load_organizer_config, this does not register the bridge folder first, so with no watched
// row inputs is empty and folders holds just the root.
Result<LibraryAndInputFolders, std::string> library_and_input_folders(db::Database& db) {
  auto root = library_root_or_default(db);
  if (!root) return fail(std::move(root.error()));
  auto inputs = list_input_folders(db);
  if (!inputs) return fail(inputs.error().text());
  LibraryAndInputFolders scope;
  scope.root = std::move(*root);
  scope.inputs = std::move(*inputs);
  scope.folders.reserve(scope.inputs.size() + 1);
  scope.folders.push_back(scope.root);
  scope.folders.insert(scope.folders.end(), scope.inputs.begin(), scope.inputs.end());
  return scope;
}

namespace {

// The position of each name is the numeric value of its enumerator: Sorting::yearMonth is 1 and
// kSortingNames[1] is "yearMonth". The writers index these arrays and the readers cast the found
// index back, so a change to either enum must be made here in the same order.
constexpr std::array<std::string_view, 2> kTargetNames = {"real", "test"};
constexpr std::array<std::string_view, 3> kSortingNames = {"year", "yearMonth", "none"};
constexpr std::size_t kScreenshotsApartSwitch = 2;  // apartar_capturas
constexpr std::string_view kPhotoTemplateKey = "carpetas_fotos";
constexpr std::string_view kVideoTemplateKey = "carpetas_videos";
constexpr std::string_view kUsedTemplatesKey = "carpetas_usadas";

// Yields nothing for a failed read, a missing value and a text that validation refuses alike;
// load_folder_formats then puts the default in its place. What is returned is the validator's
// result, not the stored text.
std::optional<std::string> template_setting(db::Database& db, std::string_view key) {
  auto stored = settings::read_setting_in_folder_formats(db, key);
  if (!stored || !*stored) return std::nullopt;
  return validate_folder_template(**stored);
}

void append_unless_present(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

std::string_view target_name(Target target) { return kTargetNames[static_cast<std::size_t>(target)]; }
std::string_view sorting_name(Sorting sorting) {
  return kSortingNames[static_cast<std::size_t>(sorting)];
}

json::Read<Target> read_target(const json::JsonIn& in) {
  auto index = json::read_variant(in, "Target", kTargetNames);
  if (!index) return tl::make_unexpected(index.error());
  return static_cast<Target>(*index);
}

json::Read<Sorting> read_sorting(const json::JsonIn& in) {
  auto index = json::read_variant(in, "Sorting", kSortingNames);
  if (!index) return tl::make_unexpected(index.error());
  return static_cast<Sorting>(*index);
}

std::string test_copy_dir() { return paths::test_copy_dir(); }
std::string test_copy_bridge_dir() { return winpath::join(test_copy_dir(), "Puente iPhone"); }
std::string test_copy_library_dir() { return winpath::join(test_copy_dir(), "Biblioteca"); }

bool is_existing_folder(std::string_view path) {
  auto stat = os().files().stat(path, platform::Follow::Links);
  return stat && stat->is_directory();
}

Result<void> save_sorting(db::Database& db, bool video, Sorting sorting) {
  // The quotes make the name a JSON string, which load_sorting needs to parse it; plain
  // concatenation is enough because no sorting name holds a character that JSON escapes.
  const std::string text = "\"" + std::string(sorting_name(sorting)) + "\"";
  TRY(settings::set_setting(db, video ? kVideoSortingKey : kPhotoSortingKey, text));
  return {};
}

Sorting load_sorting(db::Database& db, std::string_view key) {
  auto stored = settings::read_setting_in_sorting(db, key);
  if (!stored || !*stored) return Sorting::year;
  auto doc = json::JsonDoc::parse(**stored);
  if (!doc) return Sorting::year;
  auto sorting = read_sorting(json::JsonIn(*doc));
  return sorting ? *sorting : Sorting::year;
}

FolderFormats load_folder_formats(db::Database& db) {
  FolderFormats formats;
  formats.photo_template =
      template_setting(db, kPhotoTemplateKey).value_or(std::string(kDefaultFolderTemplate));
  formats.video_template =
      template_setting(db, kVideoTemplateKey).value_or(std::string(kDefaultFolderTemplate));
  auto stored = settings::read_setting_in_folder_formats(db, kUsedTemplatesKey);
  if (stored && *stored) {
    auto doc = json::JsonDoc::parse(**stored);
    if (doc) {
      auto list = json::read_list<std::string>(json::JsonIn(*doc), json::read_string);
      if (list) {
        for (const std::string& text : *list) {
          // Each stored template is validated again, and a refused one is dropped without losing
          // the rest of the list.
          if (auto valid = validate_folder_template(text)) formats.used_templates.push_back(*valid);
        }
      }
    }
  }
  // These three calls keep the rule that the list holds the default and both templates in use,
  // even when the stored list is missing or unreadable. With a stored list of A, a default D and B
  // in use for both kinds, the result is A, D, B.
  append_unless_present(formats.used_templates, std::string(kDefaultFolderTemplate));
  append_unless_present(formats.used_templates, formats.photo_template);
  append_unless_present(formats.used_templates, formats.video_template);
  return formats;
}

Result<bool> save_folder_format(db::Database& db, std::string_view template_text) {
  auto valid = validate_folder_template(template_text);
  if (!valid) return false;
  // Loaded before the writes below, because loading adds the templates in use so far to the used
  // list. With A for photos and B for videos, saving C stores a list that still holds A and B;
  // loading after the writes could lose them.
  FolderFormats formats = load_folder_formats(db);
  append_unless_present(formats.used_templates, *valid);
  TRY(settings::set_setting(db, kPhotoTemplateKey, *valid));
  TRY(settings::set_setting(db, kVideoTemplateKey, *valid));
  TRY(settings::set_setting(db, kUsedTemplatesKey, nlohmann::json(formats.used_templates).dump()));
  return true;
}

Result<void> add_input_folder_row(db::Database& db, std::string_view path) {
  auto stmt = TRY(db.prepare(
      "INSERT INTO carpetas (ruta, tipo, vigilada) VALUES (?1, 'entrada', 1) "
      "ON CONFLICT (ruta) DO UPDATE SET tipo = 'entrada', vigilada = 1"));
  TRY(stmt.bind(1, path));
  TRY(stmt.run());
  return {};
}

Result<void> remove_input_folder_row(db::Database& db, std::string_view path) {
  auto stmt = TRY(db.prepare("DELETE FROM carpetas WHERE ruta = ?1 AND tipo = 'entrada'"));
  TRY(stmt.bind(1, path));
  TRY(stmt.run());
  return {};
}

Result<void> ensure_default_input_folder(db::Database& db) {
  // Counts input rows whatever their vigilada value, so a single row that is no longer watched is
  // enough to keep the bridge from being registered.
  auto count = TRY(db.prepare("SELECT COUNT(*) FROM carpetas WHERE tipo = 'entrada'"));
  const bool any = TRY(count.step()) && TRY(count.column_int64(0)) > 0;
  if (any) return {};
  auto bridge = icloud_bridge_dir();
  if (bridge && is_existing_folder(*bridge)) TRY(add_input_folder_row(db, *bridge));
  return {};
}

std::optional<std::string> icloud_bridge_dir() {
  auto profile = os().env().variable("USERPROFILE");
  if (!profile) return std::nullopt;
  return winpath::join(winpath::join(*profile, "iCloudDrive"), "Puente iPhone");
}

std::optional<std::string> onedrive_dir() {
  // A variable that is set but names no existing folder does not end the search; the next name is
  // tried.
  for (const char* name : {"OneDriveConsumer", "OneDrive"}) {
    auto value = os().env().variable(name);
    if (value && is_existing_folder(*value)) return *value;
  }
  return std::nullopt;
}

std::optional<std::string> camera_roll_dir(std::string_view base) {
  // Windows can show these folders under Spanish or English names, so mixed pairs are tried too;
  // with several present, the earliest in this list wins.
  for (const char* below : {"Imágenes\\Álbum de cámara", "Pictures\\Camera Roll",
                            "Imágenes\\Camera Roll", "Pictures\\Álbum de cámara"}) {
    std::string path = winpath::join(base, below);
    if (is_existing_folder(path)) return path;
  }
  return std::nullopt;
}

Result<OrganizerConfig> load_organizer_config(db::Database& db, Target target) {
  OrganizerConfig config;
  if (target == Target::test) {
    config.root = test_copy_library_dir();
    config.input_folders = {test_copy_bridge_dir()};
  } else {
    // Has to run before list_input_folders, so that a bridge registered just now already takes
    // part in this pass. The test branch skips it and therefore adds no row to carpetas.
    TRY(ensure_default_input_folder(db));
    config.root = TRY(settings::library_root(db, core::all_drives()));
    config.input_folders = TRY(list_input_folders(db));
  }
  config.photo_sorting = load_sorting(db, kPhotoSortingKey);
  config.video_sorting = load_sorting(db, kVideoSortingKey);
  config.screenshots_apart = settings::organizer_switch(db, kScreenshotsApartSwitch);
  config.formats = load_folder_formats(db);
  return config;
}

}  // namespace quib::organizer
