// Big programs belong on the library's drive, in <library root>\Aplicaciones: the user is told
// when a new program landed elsewhere, and big new programs on the system drive are moved there
// by themselves a few minutes after they were installed (desktop programs as a folder with a
// junction left behind, Store apps to the drive's package volume).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "base/result.h"
#include "core/programs/program_entries.h"
#include "core/programs/uninstall_registry.h"
#include "core/trash/trash_context.h"
#include "db/database.h"

namespace quib::programs {

inline constexpr std::string_view kPendingMovesKey = "programas_traslados_pendientes";
// A queued program is first tried this long after it was queued…
inline constexpr std::chrono::seconds kMoveSettleTime{300};
// …and dropped at this age.
inline constexpr std::chrono::seconds kPendingMoveLifetime{172'800};
// The Store's answer for a package in use: tried again at a later pass.
inline constexpr std::uint32_t kPackageInUse = 0x80073D02;

inline constexpr std::string_view kAdviceOutside = "{} se ha instalado en {}, fuera de {}.";
inline constexpr std::string_view kMovedAutomatically = "Traslado automático a {}";

struct PendingMove {
  std::string key;
  std::int64_t queued = 0;  // seconds since 1970-01-01T00:00:00Z
  bool operator==(const PendingMove&) const = default;
};

// Records an 'aviso' for each new desktop program on another drive outside the applications
// folder; the texts recorded, in key order, or the first database error.
db::SqlResult<std::vector<std::string>> record_install_advice(
    db::Database& db, const std::vector<std::string>& keys, std::string_view library_root,
    std::string_view system_drive, std::chrono::system_clock::time_point now);

// The stored list; empty for a missing or unusable value. Never fails.
std::vector<PendingMove> load_pending_moves(db::Database& db);
// Stores the list as a JSON array of [key, seconds] without spaces.
db::SqlResult<void> save_pending_moves(db::Database& db, const std::vector<PendingMove>& moves);
// Queues the keys at `now`, replacing their older items; nothing for no keys.
db::SqlResult<void> update_pending_moves(db::Database& db, const std::vector<std::string>& keys,
                                         std::chrono::system_clock::time_point now);
// Drops, keeping order, the items queued kPendingMoveLifetime or more before `now`.
void keep_recent_pending_moves(std::vector<PendingMove>& moves,
                               std::chrono::system_clock::time_point now);

// Whether another entry's install folder is the program's folder, inside it or around it.
bool folder_shared_with_other_program(const std::vector<UninstallEntry>& entries,
                                      const ProgramEntry& program,
                                      const std::vector<std::string>& folder_components);
// The program's folder when a linked move of it is allowed: a real folder directly in
// %LOCALAPPDATA%\Programs, not refused for its kind, shared with no other entry.
std::optional<std::string> automatic_move_folder(const ProgramEntry& program,
                                                 const std::vector<UninstallEntry>& entries);

// "{system message} ({HRESULT})", or the HRESULT alone ("0x80073CF9").
std::string windows_error_text(const OsError& error);

// Tries the queued programs (see the header comment): each one at least 300 s old, big, on the
// system drive and within the target drive's free space is moved; the outcome is a 'movido' or
// 'traslado_omitido' event. The pruned list is stored at the end; a failure to load the
// programs, write an event or save the list is returned and leaves the stored list as it was.
Result<void, std::string> move_big_programs_automatically(
    db::Database& db, trash::TrashContext& context, std::string_view library_root,
    std::string_view system_drive, const std::vector<UninstallEntry>& entries,
    std::chrono::system_clock::time_point now);

}  // namespace quib::programs
