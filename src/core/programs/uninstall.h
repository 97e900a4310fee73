// Removing one program: choosing how its entry is removed (a Store removal, an orphan entry
// saved and deleted, its silent or its registered uninstaller), carrying that out, and the
// uninstall of a whole installation Windows registered as several per-language entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/programs/uninstall_registry.h"

namespace quib::programs {

enum class UninstallKind { Store, Orphan, Quiet, Normal };

struct UninstallMethod {
  UninstallKind kind = UninstallKind::Normal;
  // The package family (Store), the full registry key (Orphan) or the command (Quiet, Normal).
  std::string value;
  bool operator==(const UninstallMethod&) const = default;
};

// The texts of the removal, as the user reads them.
inline constexpr std::string_view kInvalidOrphanKey = "entrada del registro con caracteres no válidos";
inline constexpr std::string_view kOrphanNotRemoved = "no se pudo quitar la entrada";
inline constexpr std::string_view kStoreRefused = "Windows no ha dejado quitarla";
inline constexpr std::string_view kNotInstalled = "Ese programa ya no está instalado.";
inline constexpr std::string_view kNoUninstallMethod = "Este programa no tiene forma de desinstalarse.";
inline constexpr std::string_view kGroupEssential =
    "Esta instalación incluye componentes necesarios para Windows.";
inline constexpr std::string_view kGroupWithoutUninstaller =
    "Windows no ofrece un desinstalador para toda esta instalación.";
inline constexpr std::string_view kGroupIncomplete =
    "El desinstalador terminó sin quitar toda la instalación. Quib conserva lo que queda "
    "instalado.";
inline constexpr std::string_view kUninstallFailedFormat = "No se pudo desinstalar: {}";
// The folder beside the database that keeps the .reg copies of removed orphan entries.
inline constexpr std::string_view kRemovedEntriesFolder = "entradas_quitadas";

// How the entry is removed, tried in this order: a Store app by its family; an orphan entry by
// its registry key; the silent uninstall string; the registered one, a Windows Installer
// "/I{…}" or "/X{…}" command rewritten to its silent removal. None when nothing removes it.
std::optional<UninstallMethod> uninstall_method_for_entry(const UninstallEntry& entry);

// An entry whose uninstaller is gone (never a Windows Installer one) and whose install folder
// is absent or gone too.
bool is_orphan_entry(const UninstallEntry& entry);

// Whether a registry key may be handed to reg.exe: HKLM\ or HKCU\, an \Uninstall\ part, no
// "..", none of LF CR ! " % & < > ^ |, at least 5 characters.
bool valid_orphan_registry_key(std::string_view key);

// The file name of an orphan entry's .reg copy: the key's last part, each character that is not
// a Unicode letter or digit or "-" replaced by "_", and ".reg".
std::string orphan_backup_file_name(std::string_view registry_path);

// Carries the method out. Store: PowerShell's Remove-AppxPackage of the family, waited for.
// Orphan: the key exported by System32's reg.exe into a new .reg file in `backup_folder`
// (made with its parents; never replacing a copy), then, only when that worked, deleted by
// reg.exe (elevated for an HKLM key). Quiet and normal: the command opened without waiting.
// Fails with the text the user reads after "No se pudo desinstalar: ".
Result<void, std::string> execute_uninstall_method(const UninstallMethod& method,
                                                   std::string_view backup_folder);

// The uninstall command's outcome: the asked entry's method, and whether nothing more runs.
struct UninstallReply {
  UninstallMethod method;
  bool finished = false;
  bool operator==(const UninstallReply&) const = default;
};

// Uninstalls the program whose entry key is exactly `key`, among a fresh scan of the registry
// (current user included) and the Store. A group of per-language entries of one installation is
// uninstalled member after member, each waited for; a single entry by its method, with the .reg
// copies beside the database. Writes nothing to the database. Fails with the user's text.
Result<UninstallReply, std::string> uninstall_program_task(std::string_view db_path,
                                                           std::string_view key);

// The (key, command) of each member, or kGroupWithoutUninstaller at the first member that has
// no silent or registered uninstaller.
Result<std::vector<std::pair<std::string, std::string>>, std::string>
collect_uninstall_command_list(const std::vector<UninstallEntry>& members);

// Runs each member's uninstaller in turn and waits for it; a member already gone is skipped. A
// non-zero exit code, or a member still registered after its uninstaller, stops the run with
// kGroupIncomplete; what ran before stays removed.
Result<void, std::string> run_group_uninstallers(const std::vector<UninstallEntry>& members);

}  // namespace quib::programs
