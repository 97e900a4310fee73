// The job that the window's start-up runs once on its own thread: settle the actions that an
// interrupted run left pending, then empty the trash entries whose 30 days have passed.
#pragma once

#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace quib::trash {

// What the job did, for its caller and its tests.
struct StartupMaintenanceOutcome {
  // False when another holder had the maintenance lock: that pass recovers instead.
  bool recovered = false;
};

// Opens a connection on `db_path` and builds the trash context (elevated off). Then tries the
// maintenance lock "Local\QuibMantenimiento" without waiting: when it is taken, recovers the
// pending actions under it and releases it; when anyone else holds it (another process, or a
// command of this process working under it) the recovery is skipped, so that an action in
// flight is never settled from outside. Last, empties the expired trash (its reply unused).
// Fails with the text of the first failure: the database open, the context, the recovery (the
// trash is then not emptied) or the emptying. Must take and release the lock on one thread, so
// it runs whole on the calling thread.
tl::expected<StartupMaintenanceOutcome, std::string> run_startup_maintenance(
    std::string_view db_path);

}  // namespace quib::trash
