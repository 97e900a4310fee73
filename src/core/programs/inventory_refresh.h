// Keeping table programas in step with one scan of the Uninstall keys and Store packages, with
// the install and uninstall events, and taking over the previous storage system's program lists
// the first time the table is filled.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/programs/store_apps.h"
#include "core/programs/uninstall_registry.h"
#include "db/database.h"

namespace quib::programs {

struct InventoryChanges {
  std::vector<std::string> installed;    // keys of visible programs that got 'instalado'
  std::vector<std::string> uninstalled;  // names of visible programs that got 'desinstalado'
  bool operator==(const InventoryChanges&) const = default;
};

// Uninstalled rows older than this are pruned, and events older than kEventLifetime.
inline constexpr std::chrono::seconds kUninstalledRowLifetime{5'184'000};
inline constexpr std::chrono::seconds kEventLifetime{15'552'000};
// How old a previous-system uninstall may be to be taken over.
inline constexpr std::chrono::seconds kRecentUninstallAge{2'592'000};

// The install folder: trimmed, double quotes and trailing backslashes removed; none when empty.
std::optional<std::string> clean_install_location(const std::optional<std::string>& location);
// "C:" for a path on a drive, none for a path under \windows\ or without a drive prefix.
std::optional<std::string> install_location_drive(std::string_view path);

// What one scan could not read: the Uninstall roots that could not be opened (named as
// scan_uninstall_roots names them) and whether the Store listing failed.
struct UnreadSources {
  std::vector<std::string> registry_roots;
  bool store = false;
  bool operator==(const UnreadSources&) const = default;
};

// The settings key of the sources that could not be read when the table got its first rows.
inline constexpr std::string_view kUnreadAtBaselineKey = "programas_sin_base";

// One transaction over `entries` (scan order, Store apps last): upserts a row per entry, marks
// the rows no entry has as uninstalled, writes the events and prunes old rows and events. On an
// empty table, once per database, it first takes over ".programas.json" and
// "desinstalados_recientes.json" of `previous_system` (read only).
//
// A source that could not be read changes nothing: with the Store listing failed no Store row
// is marked uninstalled, with an Uninstall root unread no other row is. A source that could not
// be read on the first refresh (the table's baseline) is no baseline for its programs either:
// they get no "instalado" until it has been read once (kUnreadAtBaselineKey keeps those
// sources). When a program came or went, the programs pass's stored fingerprints are
// forgotten, since they described the table before this call. Any database error rolls the whole call back and is returned.
db::SqlResult<InventoryChanges> refresh_program_inventory(
    db::Database& db, const std::vector<UninstallEntry>& entries, const UnreadSources& unread,
    std::chrono::system_clock::time_point now,
    const std::optional<std::string>& previous_system);

}  // namespace quib::programs
