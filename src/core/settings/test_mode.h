// The test-mode switch (actuar_en_carpetas_reales): whether the program acts on the user's real
// folders or stays in test mode.
#pragma once

#include <string_view>

#include "base/result.h"
#include "db/database.h"

namespace quib::settings {

// The settings key of the test-mode switch: "1" acts on the real folders, anything else is test
// mode.
inline constexpr std::string_view kActingOnRealFoldersKey = "actuar_en_carpetas_reales";

// Whether the program acts on the real folders: true only when actuar_en_carpetas_reales is
// exactly "1"; false for any other value or no row. Other database errors are returned.
Result<bool> is_acting_on_real_folders(db::Database& db);
// The reading for callers that must not fail: a failure reads as test mode.
bool is_acting_on_real(db::Database& db);
// Stores "1" or "0" under actuar_en_carpetas_reales.
Result<void> set_acting_on_real_folders(db::Database& db, bool on);

}  // namespace quib::settings
