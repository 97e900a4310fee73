// The organizer's settings and input folders, read from and written to quib.db.
#include "core/organizer/organizer_settings.h"

#include "core/drives.h"
#include "core/settings/settings_store.h"
#include "db/row_collectors.h"

namespace quib::organizer {

Result<bool> is_acting_on_real_folders(db::Database& db) {
  auto value = TRY(settings::read_setting_in_test_mode(db, kActingOnRealFoldersKey));
  // Exactly the one character: " 1", "true" or "" leave the program in test mode.
  return value.has_value() && *value == "1";
}

bool is_acting_on_real(db::Database& db) {
  auto real = is_acting_on_real_folders(db);
  return real && *real;
}

Result<void> set_acting_on_real_folders(db::Database& db, bool on) {
  TRY(settings::set_setting(db, kActingOnRealFoldersKey, on ? "1" : "0"));
  return {};
}

db::SqlResult<std::vector<std::string>> list_input_folders(db::Database& db) {
  auto stmt = TRY(db.prepare(
      "SELECT ruta FROM carpetas WHERE tipo = 'entrada' AND vigilada = 1 ORDER BY id"));
  return TRY(db::collect_input_folder_rows(stmt));
}

Result<LibraryAndInputFolders, std::string> library_and_input_folders(db::Database& db) {
  auto root = settings::library_root(db, core::all_drives());
  if (!root) return fail(root.error().text());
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

}  // namespace quib::organizer
