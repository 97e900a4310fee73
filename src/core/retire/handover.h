// Handing the background work between the previous system's five scheduled tasks and the
// program's own three, through the elevated task orders "tomar" and "devolver". The setting
// actuar_en_carpetas_reales records the hand-over: "1" once the program took over, "0" after it
// gave the work back.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "db/database.h"

namespace quib::retire {

inline constexpr std::string_view kHandOverFailed = "No se pudo hacer el relevo: {}.";
inline constexpr std::string_view kQuibTaskMissing =
    "Windows no ha creado la tarea de Quib. No se ha cambiado nada más.";
inline constexpr std::string_view kGiveBackFailed = "No se pudo volver atrás: {}.";
inline constexpr std::string_view kNoOldTasks =
    "ya no queda ninguna tarea del sistema anterior que pueda hacer el trabajo";

// Runs the elevated order "tomar" for the current account at the maintenance time (the
// program's three tasks created, the old five disabled) and waits for it; then, only when
// "Quib - Mantenimiento" is there and enabled, stores actuar_en_carpetas_reales = "1" and starts
// that task at once (a failure to start it is ignored). Errors, in the order of the steps: the
// executable's path (the system's text), the maintenance time (the database's text),
// kHandOverFailed with the order's error, kQuibTaskMissing, the setting (the database's text).
// Nothing done before a failure is undone: the tasks the order changed stay as they are.
Result<void, std::string> hand_over_background(db::Database& db, std::string_view db_path);

// Refuses with kGiveBackFailed and kNoOldTasks when none of the previous system's tasks is left
// (after its retirement): deleting the program's tasks would leave no background work at all.
// Runs the elevated order "devolver" (the program's three tasks deleted, the old five enabled)
// and waits for it; then stores actuar_en_carpetas_reales = "0". Errors: kGiveBackFailed with
// the executable's or the order's error, the setting (the database's text). No task is checked
// afterwards.
Result<void, std::string> give_background_back(db::Database& db, std::string_view db_path);

}  // namespace quib::retire
