// The commands of the Organización page: its overview, the library root, the three organization
// options (the built-in cleanup rules of screenshots, downloads and the recycle bin) with their
// days, the background switches, the photo and video Sortings and the folder-name template, the
// phone's input folders, the learned rule exceptions, and two plain switches.
#pragma once

#include <string_view>

#include "commands/command.h"

namespace quib::commands {

inline constexpr std::string_view kNoSuchOption = "Esa opción no existe.";
inline constexpr std::string_view kDaysOutOfRange = "El plazo tiene que ser de 1 a 365 días.";
inline constexpr std::string_view kUnknownSwitch = "Opción desconocida.";
inline constexpr std::string_view kFolderNameRefused =
    "Ese nombre de carpeta no se puede usar en Windows.";
// The event of a rule change that waits for another process's maintenance pass: the payload is
// true when the wait starts and false once the change has the lock (or gave up waiting).
inline constexpr std::string_view kPassWaitEvent = "organization://waiting";
// The scheduled task whose next pass re-sorts the library at once.
inline constexpr std::string_view kMaintenanceTaskName = "Quib - Mantenimiento";

Answer body_organization_overview(const Call& call);
Answer body_organization_set_root(const Call& call);
Answer body_organization_set_rule(const Call& call);
Answer body_organization_rule_preview(const Call& call);
Answer body_organization_set_switch(const Call& call);
Answer body_organization_set_sorting(const Call& call);
Answer body_organization_sorting_preview(const Call& call);
Answer body_organization_set_folder_format(const Call& call);
Answer body_organization_set_phone(const Call& call);
Answer body_organization_connect_phone(const Call& call);
Answer body_organization_forget_learned(const Call& call);
Answer body_organization_set_duplicates(const Call& call);
Answer body_organization_set_auto_distribute(const Call& call);

}  // namespace quib::commands
