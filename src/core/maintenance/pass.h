// The maintenance pass, in its two kinds: the normal pass (every 30 minutes and on request) and
// the system cleanup (daily, with administrator rights as the system account). Each takes its
// named lock, checks and opens the database, strings together the steps of the other areas in a
// fixed order, and stores its report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/maintenance/pass_report.h"
#include "core/paths/machine_folder.h"

namespace quib::maintenance {

// Who started the pass: the scheduled task or the user. It is the journal origin of the runs of
// the rules, the organizer, the loose documents, the album upkeep and the Store app moves.
enum class PassStart { scheduled, manual };

// The system cleanup's lock: this file of the machine folder (paths/machine_folder.h) held open
// with no sharing for the whole pass. Only a process with administrator rights can open it, so a
// run without them never takes it, and no user's process can make it first or hold it.
inline constexpr std::string_view kSystemCleanLockName = "limpieza-sistema.lock";

// Takes the system cleanup's lock, as the pass does; nothing when another holds it or this
// process has no administrator rights. Never waits.
std::optional<paths::MachineLock> try_lock_system_cleanup();

// The failure of the self-backup at the end of a normal pass.
inline constexpr std::string_view kSelfBackupFailed =
    "No se pudo guardar la copia de seguridad de Quib: {}";
// The run recorded when the test copy was removed to free space.
inline constexpr std::string_view kTestCopyRemovedRun =
    "Liberar espacio: copia de prueba de Quib ({})";

// One pass on the database at `db_path`.
// - When its lock cannot be taken, the report with ran false, and nothing touched or stored: for
//   the normal pass another holds "Local\QuibMantenimiento"; for the system cleanup another
//   holds kSystemCleanLockName, or this process has no administrator rights.
// - Each kind settles only the interrupted actions of its own account: the normal pass among
//   its steps, the system cleanup at its start.
// - A normal pass creates the database's folder, checks it daily and repairs it from its
//   self-backup (then tells the user), builds the trash context and runs its steps; the system
//   cleanup trusts nothing the user can write: the path must pass db::is_trusted_db_file and name
//   an existing file (else "la base de datos no es válida"), it is opened without creating
//   anything and defensively, and a damaged file ends it with the database error (the next
//   normal pass repairs it).
// - A failure before the steps (folder, database, trash context) is the error text; nothing is
//   stored. Every later failure is a text of the report's failures, and the next step runs.
// - The report is stored under ultima_pasada or ultima_limpieza_sistema (a failure to store is
//   ignored). The lock is released on every path.
tl::expected<PassReport, std::string> run_maintenance_pass(std::string_view db_path, PassKind kind,
                                                           PassStart start);

}  // namespace quib::maintenance
