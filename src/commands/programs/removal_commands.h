// The program removal commands: uninstalling a program, checking afterwards what it left, and
// removing leftovers and broken shortcuts (also with administrator rights), with the JSON of
// UninstallMethod, UninstallReply, CleanupResult and UninstallCheck.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "commands/command.h"
#include "core/programs/leftovers.h"
#include "core/programs/uninstall.h"
#include "core/programs/uninstall_check.h"

namespace quib::commands {

// The texts of the clean-up commands.
inline constexpr std::string_view kLeftoversTestModeCleanup =
    "Quib está en modo prueba: no quita nada de tus programas. Actívalo en Limpiar.";
inline constexpr std::string_view kLeftoversTestModeSettings =
    "Quib está en modo prueba: no quita nada de tus programas. Actívalo en Ajustes.";
inline constexpr std::string_view kCleanupAdminRefused =
    "No se concedió el permiso de administrador: no se ha quitado nada.";
inline constexpr std::string_view kCleanupAdminPartial =
    "No se pudo quitar todo. Mira el Historial para ver qué pasó.";
inline constexpr std::string_view kUnusableDbPath =
    "una ruta o un nombre tienen caracteres que no se pueden usar";
// The elevated clean-up mode.
inline constexpr std::string_view kCleanLeftoversFlag = "--limpiar-restos";

// {"kind": …, then "family", "registry_path" or "command"}.
nlohmann::ordered_json serialize_uninstall_method(const programs::UninstallMethod& method);
// {"method", "finished"}.
nlohmann::ordered_json serialize_uninstall_reply(const programs::UninstallReply& reply);
// {"checked", "installed", "uninstalled", "warnings", "removed", "removedBytes", "waitingAdmin",
// "firstError"}.
nlohmann::ordered_json cleanup_result_json(const programs::CleanupResult& result);
// {"program", "found": [{"path", "bytes", "kind" ("carpeta" | "acceso"), "needsAdmin"}]}.
nlohmann::ordered_json uninstall_check_json(const programs::UninstallCheck& check);

// The bodies: state `paths`; program_uninstall and program_uninstall_check take "key",
// leftovers_remove and program_cleanup "folders".
Answer body_program_uninstall(const Call& call);
Answer body_program_uninstall_check(const Call& call);
Answer body_leftovers_summary(const Call& call);
Answer body_leftovers_remove(const Call& call);
Answer body_program_cleanup(const Call& call);
Answer body_program_cleanup_admin(const Call& call);

}  // namespace quib::commands
