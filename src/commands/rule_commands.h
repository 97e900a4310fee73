// The cleanup-rule command bodies: creating, deleting, previewing, running, switching and timing
// rules, the maintenance time, the cleanup overview and the pass on request.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "commands/app_state.h"
#include "commands/command.h"
#include "core/maintenance/pass_report.h"
#include "core/rules/rules.h"

namespace quib::commands {

inline constexpr std::string_view kRuleNameMissing = "Ponle un nombre a la regla.";
inline constexpr std::string_view kBuiltinRuleKept =
    "Las reglas de Quib no se borran; puedes desactivarlas.";
inline constexpr std::string_view kRuleGone = "Esa regla ya no existe.";
inline constexpr std::string_view kTestModeRefusal =
    "Quib está en modo prueba: tu sistema de almacenamiento sigue limpiando. Haz el relevo "
    "primero.";
inline constexpr std::string_view kNeedsAdmin =
    "Esta regla necesita permisos de administrador: la hace la tarea «Quib - Limpieza del "
    "sistema» los domingos.";
// How many of a plan's items a preview shows (its largest).
inline constexpr std::size_t kPreviewItems = 300;

// The argument "rule" of rule_create: an object, or the array of its six values in order.
Read<rules::NewRule> read_new_rule(const JsonIn& in);

// A rule as the interface receives it: "id", "key", "name", "folders", "filter", "action",
// "frequency", "active", "lastRun".
nlohmann::ordered_json cleanup_rule_json(const rules::CleanupRule& rule);
nlohmann::ordered_json pass_report_json(const maintenance::PassReport& report);

Answer rule_create(const AppPaths& paths, const rules::NewRule& rule);
Answer rule_delete(const AppPaths& paths, std::int64_t id);
Answer rule_preview(const AppPaths& paths, std::int64_t id);
Answer rule_run_now(const AppPaths& paths, std::int64_t id);
Answer rule_set_days(const AppPaths& paths, std::int64_t id, double days);
Answer rule_set_active(const AppPaths& paths, std::int64_t id, bool active);
Answer set_maintenance_hour(const AppPaths& paths, std::string_view hour);
Answer cleanup_overview(const AppPaths& paths);

// One maintenance pass: database path, system cleanup, started by hand → its report, or the
// error text.
using MaintenancePassFn = std::function<tl::expected<maintenance::PassReport, std::string>(
    std::string_view db_path, bool system_cleanup, bool manual)>;
// A normal pass started by hand; when another pass held the lock, waits for that pass and
// answers the report it stored.
Answer clean_now(const AppPaths& paths, const MaintenancePassFn& pass);

Answer body_rule_create(const Call& call);
Answer body_rule_delete(const Call& call);
Answer body_rule_preview(const Call& call);
Answer body_rule_run_now(const Call& call);
Answer body_rule_set_days(const Call& call);
Answer body_rule_set_active(const Call& call);
Answer body_set_maintenance_hour(const Call& call);
Answer body_cleanup_overview(const Call& call);
// clean_now over run_maintenance_pass.
Answer body_clean_now(const Call& call);

}  // namespace quib::commands
