// The settings screen's commands; so far the health verdict of every drive letter for the space
// screen.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "commands/command.h"
#include "core/health/health_checks.h"

namespace quib::commands {

// {"letter","level","detail"} in this order.
nlohmann::ordered_json serialize_drive_problem(const health::DriveProblem& problem);

// drives_health: {deviceChanged?: bool} → [DriveProblem], probing the disks afresh when the
// devices changed or the stored probe is stale; only a database that cannot be opened rejects.
Answer body_drives_health(const Call& call);

}  // namespace quib::commands
