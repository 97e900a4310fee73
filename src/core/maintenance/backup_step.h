// The disk backup in the background work: the Windows notices its runs tell the user through,
// and the backup check of the normal maintenance pass.
#pragma once

#include "core/disk_backup/backup_runs.h"
#include "db/database.h"

namespace quib::maintenance {

// The copy and disk-connected runs' notices: toasts shown at once (what Windows answers is not
// looked at) and notices spaced by their tag (send_notice).
disk_backup::RunNotices backup_run_notices();

// The pass's backup check; it never fails and tells the pass nothing.
// - Without a data root: nothing. Else the previous system's disk file ("disco_copia.json" in
//   "Sistema gestión almacenamiento" inside the root) is taken in while no disk is registered.
// - New candidate disks start "--disco-conectado" detached; a due copy starts "--copia"
//   detached, unless a copy holds "Local\QuibCopia" (taken and released at once to learn it).
// - With a disk registered whose last good copy is overdue: the "copia_antigua" notice (72 h),
//   with the whole days since that copy and the disk's label. It is sent whatever the check
//   started, so a copy just started does not hold it back.
void backup_maintenance_step(db::Database& db);

}  // namespace quib::maintenance
