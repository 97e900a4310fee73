// Moving one program off the system drive into <library root>\Aplicaciones by the way its
// classification chose: Windows' settings page for a Store app, a winget reinstall with a target
// folder, or the folder moved by an elevated copy of Quib behind a junction.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/trash/journal.h"
#include "core/trash/trash_context.h"
#include "platform/files.h"

namespace quib::programs {

inline constexpr std::string_view kMoveFlag = "--mover-programa";
inline constexpr std::string_view kProgramNotListed = "Ese programa ya no está en la lista.";
inline constexpr std::string_view kNeedOtherDrive =
    "Conecta o configura otro disco antes de trasladar programas.";
inline constexpr std::string_view kNoSpaceFor = "No hay espacio suficiente en {} para {}.";
inline constexpr std::string_view kCannotMoveSafely =
    "{} no se puede mover de forma segura: moverlo a mano podría estropearlo.";
inline constexpr std::string_view kSettingsPageFailed =
    "No se pudo abrir «Aplicaciones instaladas»: {}";
inline constexpr std::string_view kStoreInstructions =
    "Se ha abierto «Aplicaciones instaladas». Busca {}, pulsa los tres puntos → Mover y elige {}.";
inline constexpr std::string_view kHasService =
    "{} tiene un servicio de Windows: moverlo podría estropearlo, así que se queda donde está.";
inline constexpr std::string_view kMoveAdminRefused =
    "No se concedió el permiso de administrador: no se ha movido nada.";
inline constexpr std::string_view kMovedTo =
    "{} está ahora en {}. Funciona igual que antes y sus datos están intactos.";
inline constexpr std::string_view kMoveFailed =
    "No se pudo mover {}. Consulta el registro de Quib para revisar el resultado.";
inline constexpr std::string_view kBadMoveArguments =
    "una ruta o un nombre tienen caracteres que no se pueden usar";
inline constexpr std::string_view kReinstallSkipped =
    "Se omitió {}: la carpeta de destino está ocupada o winget no ofrece un instalador compatible "
    "para su versión.";
inline constexpr std::string_view kUninstallForMoveFailed =
    "No se pudo desinstalar {} para moverlo. Sigue donde estaba, sin cambios.";
inline constexpr std::string_view kRecoveredAfterFailedMove =
    "No se pudo trasladar {}. Winget completó la reinstalación de recuperación.";
inline constexpr std::string_view kNotRecovered =
    "No se pudo trasladar ni reinstalar {}. Puedes recuperar el programa con su instalador "
    "oficial (paquete {}).";
inline constexpr std::string_view kReinstalledIn = "{} se ha reinstalado en {}.";
inline constexpr std::string_view kReinstallIgnoredFolder =
    "{} se ha reinstalado, pero su instalador ignoró la carpeta de destino.";
inline constexpr std::string_view kRunMoveToOtherDisk = "Mover {} a otro disco";
inline constexpr std::string_view kMotiveLinkedMove = trash::kMotiveLinkedProgramMove;

struct MoveReply {
  bool ok = false;
  std::string message;
  bool waiting = false;
  bool operator==(const MoveReply&) const = default;
};

// The body of program_move: under the maintenance lock (waited for), finds the program among
// the visible ones and moves it. Refusals are the error texts; outcomes the reply.
Result<MoveReply, std::string> move_program_task(std::string_view db_path, std::string_view key,
                                                 bool allow_reinstall);

// Uninstalls the winget package and installs it again into <target>\<name>; when the install
// fails, installs it back where it was. Never journalled.
MoveReply reinstall_with_winget_location(std::string_view id, std::string_view name,
                                         const std::optional<std::string>& version,
                                         const std::optional<std::string>& location,
                                         std::string_view target);

// The elevated mode's move: the checks again, then those that only the elevated process makes,
// on what the user cannot change: the folder is the install location (or the uninstaller's
// folder) of an Uninstall entry of the machine that it reads itself, and no folder of Windows'
// own lies on its way. Then the linked move in a journal of its own process, into the folder
// that hold_applications_folder holds (its refusal journalled).
Result<void, std::string> move_program_cli(std::string_view db_path, std::string_view folder,
                                           std::string_view destination);

// Why the folder that receives moved programs is not used (destination, then its parent; the
// destination; the destination, then the system's error text).
inline constexpr std::string_view kApplicationsParentUnsafe =
    "{} no es un sitio seguro para los programas: cualquier usuario puede cambiar {}.";
inline constexpr std::string_view kApplicationsNotAFolder =
    "{} no es una carpeta protegida: no se mueve ningún programa ahí.";
inline constexpr std::string_view kApplicationsNotEmpty =
    "{} ya tiene cosas de un usuario: saca de ella todo lo que no sea la carpeta Datos para que "
    "Quib la proteja y mueva ahí los programas.";
inline constexpr std::string_view kApplicationsNotPrepared = "No se pudo preparar {}: {}";

// The descriptor of the folder that receives moved programs, made by the elevated moves: the
// system and the Administrators own and write it, users read and run what is in it, as in
// Program Files.
inline constexpr std::string_view kApplicationsDescriptor =
    "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// The descriptor of the Datos folder that the elevated moves make inside it for the programs'
// moved data: the system and the Administrators own and write it; users list it and add folders
// to it (0x1200a9 and FILE_ADD_SUBDIRECTORY), nothing else there and nothing above it; what a
// user adds is that user's, with full control (CREATOR OWNER), and the system's and the
// Administrators'.
inline constexpr std::string_view kProgramDataDescriptor =
    "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ad;;;BU)(A;OICIIO;FA;;;CO)";

// The name under which a user's Aplicaciones waits, beside the fresh one, while the elevated
// side takes it over.
inline constexpr std::string_view kSetAsideFormat = "{}.quib-apartada";

// The folder that receives moved programs, for a process with administrator rights, held open
// without following links: its parent (a drive's root included) must let nobody but the
// administrators and the system delete what it holds or change its permissions; a missing one is
// made through the parent's handle with kApplicationsDescriptor; an existing one must be a
// folder (no reparse point of any kind) with that protection, or, when a user made it and it
// holds nothing but a real folder Datos, is taken over: renamed aside (kSetAsideFormat) and made
// afresh through the parent's handle, the user's Datos moved into the fresh one (with the
// protection it had, inherited entries written on it as its own) and the emptied old one
// removed; and its final path must lie on the volume its name says, not the system
// drive's. Its Datos, for the programs' data that the user's passes move, is made with
// kProgramDataDescriptor when missing (taken back from the set-aside folder first, where an
// interrupted takeover left it), and an emptied set-aside folder left behind goes. Otherwise the
// refusal's text: a refusal before the takeover changes nothing, and a takeover that fails
// before its fresh folder holds the user's Datos gives the user's folder back its name.
Result<std::unique_ptr<platform::FolderHandle>, std::string> hold_applications_folder(
    std::string_view destination);

// Moves `folder` into `destination` as a run "Mover {} a otro disco" and leaves a junction at
// the old path, with the folder held through its parent and the receiving folder held by
// hold_applications_folder from their checks to the end: the move, the copy and its hashes, the
// descriptors and the removal of the old copy go through those handles only (move_item_held), so
// a link put anywhere in the folder meanwhile is never followed, and a copy that meets one fails
// with "contiene un acceso directo de carpeta (enlace o unión)". The moved tree gets the folder's
// own security descriptor again (a move across drives copies the files, and copies inherit the
// receiving folder's), deepest entries first and its top last. The old folder waits set aside
// whole until the junction stands, and only then is removed: when the junction (or the
// descriptor) cannot be made, it takes its name back and the move's action fails with that error.
// What of the old folder could not be removed once the move was done is the run's failure
// (kErrorLeftAside). A refusal of the receiving folder closes the run with that text as its
// failure. The failure's text.
Result<void, std::string> move_program_folder_linked(trash::TrashContext& context,
                                                     std::string_view folder,
                                                     std::string_view destination);

// The exit code of "--mover-programa" for these arguments: 1 for fewer than two values or a
// path or database path that the command line must not carry, 2 for a folder the move refuses
// or a service uses, 3 when a process runs from it, else the move's 0 or 2.
int move_program_mode(const std::vector<std::string>& args, std::string_view db_path);

}  // namespace quib::programs
