// The start-up job. The recovery runs only under the maintenance lock: a pass or a command that
// holds the lock may have an action pending on purpose, halfway through its move, and settling
// it from here would close it and remove its half-written copy under its feet. The emptying
// needs no lock: each entry is marked in its own transaction and a second deleter of the same
// item still marks its row.
#include "core/trash/startup_maintenance.h"

#include "core/named_locks.h"
#include "core/trash/recovery.h"
#include "core/trash/restore.h"
#include "db/open.h"

namespace quib::trash {

tl::expected<StartupMaintenanceOutcome, std::string> run_startup_maintenance(
    std::string_view db_path) {
  auto connection = db::open_database(db_path);
  if (!connection) return tl::make_unexpected(connection.error().text());
  auto context = open_trash(*connection);
  if (!context) return tl::make_unexpected(context.error().text());

  StartupMaintenanceOutcome outcome;
  if (auto lock = core::try_lock_named_mutex(core::kMaintenanceMutex)) {
    auto recovered = recover_interrupted_actions(*context);
    release_named_mutex(std::move(*lock));
    if (!recovered) return tl::make_unexpected(recovered.error().text());
    outcome.recovered = true;
  }

  auto emptied = empty_expired_trash(*context);
  if (!emptied) return tl::make_unexpected(emptied.error().text());
  return outcome;
}

}  // namespace quib::trash
