// The low-space state of the system drive and what the background passes do about it at once:
// since when the drive is low, moving Quib's trash off it, the six-hourly gate of the heavier
// space-freeing work, the low-space notice's decision, and the drive that program data may
// spread to.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/drives.h"
#include "core/maintenance/pass_report.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::maintenance {

inline constexpr std::string_view kLowSinceKey = "poco_espacio_desde";
inline constexpr std::string_view kFreeingAtKey = "liberar_espacio_en";
inline constexpr std::string_view kSystemCleanupTask = "Quib - Limpieza del sistema";
inline constexpr std::string_view kTrashMoveFailed =
    "No se pudo pasar la papelera de {} a otro disco: {}";

// The system drive's record when its free bytes are below min(aviso_espacio_c_gb GiB,
// max(15 % of its size, 5 GiB)); nothing when it is not low or not in the drive list.
std::optional<core::DriveInfo> read_low_space_state(db::Database& db);

// The system drive's free bytes; 0 when it is not in the drive list.
std::uint64_t find_system_drive_info();

// The RFC 3339 time stored under `key`; nothing when it is absent, unreadable or no time.
std::optional<std::chrono::system_clock::time_point> read_space_time(db::Database& db,
                                                                     std::string_view key);

// Stores `value` under `key` (insert or replace); a failure is ignored.
void upsert_space_setting(db::Database& db, std::string_view key, std::string_view value);

// The low-space step of every normal pass. Not low: poco_espacio_desde is deleted, false. Low:
// poco_espacio_desde is stored unless a value is there; then the trash of the context is
// redirected from the system drive to <drive>\.quib\papelera of the fixed drive with more than
// 20 GiB free that holds the library root (else the one with the most free bytes, the later
// letter on a tie) and the live entries move there: their bytes are added to freed_bytes, a
// failure adds "No se pudo pasar la papelera de {} a otro disco: {}". True.
bool low_space_pass(db::Database& db, trash::TrashContext& context, PassReport& report);

// The gate of the space-freeing work: true when liberar_espacio_en holds no RFC 3339 time or
// `now` is more than 21,600 s after it, and `now` is then stored; false otherwise, nothing
// written.
bool space_freeing_due(db::Database& db, std::chrono::system_clock::time_point now);
// The name the maintenance pass calls it by.
inline bool low_space_round_due(db::Database& db, std::chrono::system_clock::time_point now) {
  return space_freeing_due(db, now);
}

// Whether the low-space notice is due, the first rule that applies deciding: under 2 GiB free;
// no readable poco_espacio_desde (no); low for more than 93,600 s; the system cleanup task
// missing; no readable last system cleanup report (no); that report after the low period began.
bool should_notify_low_space(db::Database& db, std::uint64_t free_bytes,
                             std::chrono::system_clock::time_point now);

// The drive ("D:") that program data may spread to: only with repartir_espacio "1", a system
// drive short of space (settings::is_low_on_space) and a library root whose first two
// characters are two ASCII bytes naming another drive than the system drive.
std::optional<std::string> spread_target_drive(db::Database& db);

}  // namespace quib::maintenance
