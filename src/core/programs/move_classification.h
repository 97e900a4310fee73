// Which programs may leave the system drive and how: a Store app is moved by Windows, a package
// that winget can reinstall into a chosen folder is reinstalled there, any other program under
// Program Files has its folder moved behind a junction. Also the checks every folder move runs
// before it touches anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/programs/program_entries.h"
#include "core/settings/library_folders.h"

namespace quib::programs {

inline constexpr std::string_view kRefusedOffice =
    "Microsoft solo permite instalarlo en el disco de Windows.";
inline constexpr std::string_view kRefusedSharedComponent =
    "Lo usan Windows u otros programas desde su sitio: moverlo podría estropearlos.";
inline constexpr std::string_view kNoWayToMove =
    "Quib no ha encontrado una carpeta que pueda trasladar ni un instalador compatible para "
    "reinstalarlo en el disco de datos.";
inline constexpr std::string_view kInvalidPath = "Ruta no válida: {}";
inline constexpr std::string_view kOnlyProgramFiles = "Solo se mueven programas de Program Files: {}";
inline constexpr std::string_view kLinkOrMissing = "{} es un enlace o no existe.";
inline constexpr std::string_view kInvalidDestination = "Destino no válido: {}";
using settings::kApplicationsFolderName;

enum class MoveKind { Store, Winget, Link };

// How a program moves: `value` is the winget id or the linked folder (empty for Store).
struct MoveMethod {
  MoveKind kind = MoveKind::Link;
  std::string value;
  bool operator==(const MoveMethod&) const = default;
};

// One row of `winget list`; the source is empty when the line ends before its column.
struct WingetListRow {
  std::string name;
  std::string id;
  std::string source;
  bool operator==(const WingetListRow&) const = default;
};

// Office and Microsoft 365, then shared components: the text why the program must stay. Only
// programs that are not essential and are advised to move are judged (others: none).
std::optional<std::string> move_refusal_reason(const ProgramEntry& program);
bool is_shared_component(std::string_view name);

// The way to move the program, or none (essential, not advised to move, refused, nothing found).
// `move_method_for_pass` never chooses winget (the maintenance pass reinstalls nothing).
std::optional<MoveMethod> move_method_for_program(const ProgramEntry& program,
                                                  const std::vector<WingetListRow>& rows);
std::optional<MoveMethod> move_method_for_pass(const ProgramEntry& program,
                                               const std::vector<WingetListRow>& rows);

// `winget list`, parsed; empty when winget cannot start (its exit code is not looked at).
std::vector<WingetListRow> winget_list();
// The table of winget's output: the columns from the header above the dashed separator.
std::vector<WingetListRow> parse_winget_list(std::string_view text);
// The id of the one winget-source package whose name matches the program's, or none when
// several ids match.
std::optional<std::string> find_winget_match(std::string_view program_name,
                                             const std::vector<WingetListRow>& rows);
// Only the ASCII letters and digits of the text.
std::string keep_ascii_alphanumerics(std::string_view text);
// `winget show` of the package (at that version): its installer type, lower-cased; none when
// winget fails or names none.
std::optional<std::string> winget_show(std::string_view id, const std::optional<std::string>& version);
std::optional<std::string> winget_installer_type(std::string_view output);
// Only nullsoft, inno, msi and wix installers take a target folder; Office, Visual Studio and
// Teams never move.
bool winget_reinstall_allowed(std::string_view id, const std::optional<std::string>& installer_type);

// The program's folder for a linked move: under Program Files, ProgramData or the user's
// Programs, not a Store folder, an existing directory (links followed). Trimmed of blanks,
// quotes and trailing backslashes.
std::optional<std::string> program_location_class(const ProgramEntry& program);
// ProgramFiles, ProgramFilesX86 (a repeat dropped) and %LOCALAPPDATA%\Programs.
std::vector<std::string> program_install_roots();
// The checks before a linked-folder move: both paths plain and absolute, the folder strictly
// inside a program root, a real folder (not a link), the destination an "Aplicaciones" folder
// on an NTFS drive other than the system drive. The first failing check's text.
Result<void, std::string> movable_program_folder(std::string_view folder,
                                                 std::string_view destination);

struct FolderUsers {
  bool processes = true;  // a process runs from inside the folder
  bool services = true;   // a Windows service's command line names the folder
  bool operator==(const FolderUsers&) const = default;
};
// Asks PowerShell which processes and services use the folder. In doubt (PowerShell missing,
// failing, running over 120 s, an unreadable answer, a folder holding a control character, which
// is then never handed to it) the folder counts as used by both.
FolderUsers count_folder_users(std::string_view folder);
// The probe script for the folder, its path placed as a quoted literal; none when no literal
// can carry it.
std::optional<std::string> folder_users_script(std::string_view folder);

// Lower-cased, trailing backslashes removed.
std::string normalized_folder_text(std::string_view path);

struct MovableProgram {
  std::string key;
  MoveMethod method;
  bool operator==(const MovableProgram&) const = default;
};
struct BlockedProgram {
  std::string key;
  std::string reason;
  bool operator==(const BlockedProgram&) const = default;
};
struct MovableProgramsReply {
  std::vector<MovableProgram> movable;
  std::vector<BlockedProgram> blocked;
  bool operator==(const MovableProgramsReply&) const = default;
};

// The programs advised to leave the system drive, each movable (with its way) or blocked (with
// why), in inventory order; a linked folder that a service uses is in neither list, nor is a
// program already on the library root's drive (it has no other drive to go to). Runs winget
// once, only when some program is advised to move, and stores both lists under
// programas_movibles and programas_no_movibles (a failure to store is ignored). Fails only with
// the database's text.
Result<MovableProgramsReply, std::string> programs_movable(std::string_view db_path);

// The two JSON kinds, "store", "winget" and "link".
std::string_view move_kind_name(MoveKind kind);

}  // namespace quib::programs
