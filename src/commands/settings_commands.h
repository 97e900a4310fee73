// The settings screen's commands: everything the screen and the notices show, the space
// thresholds, the Windows notices switch, repairing the background tasks, and the health verdict
// of every drive letter for the space screen.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "commands/command.h"
#include "core/health/health_checks.h"
#include "core/status/status_item.h"

namespace quib::commands {

inline constexpr std::string_view kRepairFailed =
    "No se pudo reparar: {}. Si Windows pidió permiso, acepta para que Quib pueda trabajar solo.";

// {"label","level","detail"[,"target"]}: the target only when there is one.
nlohmann::ordered_json serialize_status_item(const status::StatusItem& item);
// {"letter","level","detail"} in this order.
nlohmann::ordered_json serialize_drive_problem(const health::DriveProblem& problem);

// settings_overview: {} → {thresholds, hour, root, dataDir, version, status, notifications}.
// Building the status may start the maintenance task or a copy run. Rejects with the database
// error (opening, the maintenance time, the library root).
Answer body_settings_overview(const Call& call);
// settings_save: {thresholds} → null; "Los umbrales tienen que ser mayores que 0." for a 0.
Answer body_settings_save(const Call& call);
// settings_set_notifications: {on} → null; avisos becomes "1" or "0".
Answer body_settings_set_notifications(const Call& call);
// background_repair: {} → null. The three tasks registered again by the elevated copy of the
// program (Windows asks for the rights), then the maintenance task started; kRepairFailed with
// the elevated change's error.
Answer body_background_repair(const Call& call);

// drives_health: {deviceChanged?: bool} → [DriveProblem], probing the disks afresh when the
// devices changed or the stored probe is stale; only a database that cannot be opened rejects.
Answer body_drives_health(const Call& call);

}  // namespace quib::commands
