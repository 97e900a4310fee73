#include "core/settings/test_mode.h"

#include "core/settings/settings_store.h"

namespace quib::settings {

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

}  // namespace quib::settings
