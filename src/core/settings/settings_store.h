// The key/value settings of quib.db (table ajustes) and the library root of the profile row.
// Every operation runs its statements on the caller's connection at once, inside the caller's
// transaction when there is one; none opens a transaction of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/drives.h"
#include "db/database.h"

namespace quib::settings {

// The value stored for `key`, exactly as stored; nothing when the key is missing. A value that
// is not text (NULL, a number, a blob) or not UTF-8, and any SQLite failure, is an error.
db::SqlResult<std::optional<std::string>> read_setting(db::Database& db, std::string_view key);

// Whether a row for `key` exists; the value is not read.
db::SqlResult<bool> has_setting(db::Database& db, std::string_view key);

// Creates the key or replaces its value; the number of changed rows (1).
db::SqlResult<std::int64_t> set_setting(db::Database& db, std::string_view key,
                                        std::string_view value);
// The name under which the disk-health checks store their cached probes.
inline constexpr auto& put_setting = set_setting;

// Removes the key; a missing key is no error.
db::SqlResult<void> delete_setting(db::Database& db, std::string_view key);

// set_setting with its failure turned into the error's display text (SQLite's message).
Result<void, std::string> set_setting_or_message(db::Database& db, std::string_view key,
                                                 std::string_view value);

// The entries through which each module reads its keys; each is read_setting itself.
inline constexpr auto& read_setting_in_notices = read_setting;
inline constexpr auto& read_setting_in_disk_backup = read_setting;
inline constexpr auto& read_setting_in_assistant_memory = read_setting;
inline constexpr auto& read_setting_in_health_checks = read_setting;
inline constexpr auto& read_setting_in_database = read_setting;
inline constexpr auto& read_setting_in_duplicate_report = read_setting;
inline constexpr auto& read_setting_in_weekly_duplicates = read_setting;
inline constexpr auto& read_setting_in_maintenance = read_setting;
inline constexpr auto& read_setting_in_handover = read_setting;
inline constexpr auto& read_setting_in_programs = read_setting;
inline constexpr auto& read_setting_for_sizes = read_setting;
inline constexpr auto& read_setting_for_switches = read_setting;
inline constexpr auto& read_setting_in_assistant = read_setting;
inline constexpr auto& read_setting_in_space = read_setting;
inline constexpr auto& read_setting_in_notice_switch = read_setting;
inline constexpr auto& read_setting_in_learned_rules = read_setting;
inline constexpr auto& read_setting_in_system_usage = read_setting;
inline constexpr auto& read_setting_in_footprint = read_setting;
inline constexpr auto& read_setting_in_uninstall = read_setting;
inline constexpr auto& read_setting_in_test_mode = read_setting;
inline constexpr auto& read_setting_in_folder_formats = read_setting;
inline constexpr auto& read_setting_in_sorting = read_setting;

// The library root folder of perfil (row id 1), returned as stored without checking that it
// exists. When the row is missing, or holds an empty root (read as none), the default root is
// stored in it: the root ("D:\") of the
// fixed drive of `drives` with the most free bytes (on a tie the later one in the list), or the
// system drive's root when no drive is fixed, and creado_en the UTC time now. When two callers
// create the row at once, the first one's root is kept and both return it. SQLite failures are
// returned.
db::SqlResult<std::string> library_root(db::Database& db,
                                        const std::vector<core::DriveInfo>& drives);

}  // namespace quib::settings
