// The status overview: is everything working? One list of items (the background tasks, the last
// pass, the database's self-backup, the disk backup, the trash, unused programs, space on the
// system drive, then the disks' health, the Windows folders, the iPhone bridge, connected disks,
// a running copy and the library), which the settings screen and its notices show; and the
// watchdog, which tells the user of the first error while the window is closed.
//
// Building it is not read-only: it starts the maintenance task when the last pass is old, when
// the system drive is short of space and the pass can still help (at most once per pass
// interval), or when the bridge holds photos waiting, and a copy run when a copy is due.
#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "core/status/status_item.h"
#include "db/database.h"

namespace quib::maintenance {
struct PassReport;
}

namespace quib::status {

inline constexpr std::string_view kBackgroundLabel = "Segundo plano";
inline constexpr std::string_view kTestModeText =
    "Modo prueba: Quib aún no actúa sobre tus carpetas. Actívalo en Limpiar.";
inline constexpr std::string_view kBothTasksText = "Las dos tareas de Windows están activas.";
inline constexpr std::string_view kSystemTaskWithheldText =
    "El mantenimiento está activo. La limpieza del sistema necesita que Quib esté instalado en una "
    "carpeta protegida, como Archivos de programa.";
inline constexpr std::string_view kTaskMissingText =
    "Falta una tarea de Windows. Vuelve a hacer el relevo en Limpiar.";
inline constexpr std::string_view kSystemCleanOldText =
    "La limpieza del sistema no se hace desde el {}. Vuelve a hacer el relevo en Limpiar.";
inline constexpr std::string_view kSystemCleanNeverText =
    "La limpieza del sistema no se ha hecho en más de 3 días. Vuelve a hacer el relevo en "
    "Limpiar.";

inline constexpr std::string_view kLastPassLabel = "Última pasada";
inline constexpr std::string_view kNoPassYetText = "Todavía no ha hecho ninguna.";
inline constexpr std::string_view kCatchingUpText = "Se está poniendo al día.";
inline constexpr std::string_view kPassTooOldText = "Hace más de 2 horas ({}).";
inline constexpr std::string_view kWithLastErrorText = "{} Último error: {}";
inline constexpr std::string_view kPassOkText = "Correcta, a las {}.";
inline constexpr std::string_view kPassWithErrorsText = "Terminó con errores: {}";

inline constexpr std::string_view kDatabaseLabel = "Base de datos";
inline constexpr std::string_view kNoSelfBackupText =
    "Aún no tiene copia de seguridad: se hace en la próxima pasada.";
inline constexpr std::string_view kSelfBackupText = "Sana, con copia de seguridad del {}.";

inline constexpr std::string_view kNoBackupDiskText =
    "No hay disco de copia elegido. Conecta un disco externo y Quib te preguntará si quieres "
    "usarlo.";
inline constexpr std::string_view kLastCopyFailedText = "La última falló: {}";
inline constexpr std::string_view kUnknownError = "error desconocido";
inline constexpr std::string_view kLastCopyText = "Última copia el {}.";
inline constexpr std::string_view kNoCopyYetText = "Aún no hay ninguna copia: conecta tu disco de copia.";
inline constexpr std::string_view kCopyOldText = "La última es del {}: conecta tu disco de copia.";

inline constexpr std::string_view kTrashLabel = "Papelera de Quib";
inline constexpr std::string_view kTrashText = "{} {} · {}";
inline constexpr std::string_view kOneItem = "elemento";
inline constexpr std::string_view kSeveralItems = "elementos";

inline constexpr std::string_view kUnusedLabel = "Programas sin usar";
inline constexpr std::string_view kUnusedText = "{} {} sin abrir desde hace más de 6 meses ({}).";
inline constexpr std::string_view kOneUnused = "programa lleva";
inline constexpr std::string_view kSeveralUnused = "programas llevan";

inline constexpr std::string_view kSpaceLabel = "Espacio en {}";
inline constexpr std::string_view kMakingRoomText = "{} libres. Quib está haciendo sitio.";
inline constexpr std::string_view kFreeText = "{} libres.";

inline constexpr std::string_view kConnectedDiskLabel = "Disco conectado";
inline constexpr std::string_view kConnectedDiskText = "{} · {}";
inline constexpr std::string_view kLabelledDisk = "{} «{}»";
inline constexpr std::string_view kCopyRunningLabel = "Copia en marcha";

// When the overview last started the maintenance task because the last pass was old (RFC 3339
// UTC): kept from the first such start after the newest report, so that a start that never
// brings a report turns into an error once kCatchUpLimit has passed. No data-change section
// looks at it, so storing it never makes the interface build the overview again.
inline constexpr std::string_view kPassRequestedKey = "pasada_pedida";
// When the overview last started the maintenance task because the system drive is low (RFC 3339
// UTC). Each pass stores its report, which makes the window build the overview again: while the
// drive stays low, a start on every build would chain pass after pass, so the overview starts it
// for low space at most once per kPassInterval. No data-change section looks at it either.
inline constexpr std::string_view kLowSpaceStartKey = "pasada_pedida_espacio";
// How often the maintenance task runs on its own.
inline constexpr std::chrono::seconds kPassInterval{1'800};
// A pass older than this is late.
inline constexpr std::chrono::seconds kPassAge{7'200};
// When the overview first saw the system cleanup's task with no report of it (RFC 3339 UTC):
// the start of its wait for the first one. No data-change section looks at it either.
inline constexpr std::string_view kSystemCleanAwaitedKey = "limpieza_sistema_esperada";
// A system cleanup older than this (or none this long after its wait began) is late.
inline constexpr std::chrono::seconds kSystemCleanAge{3 * 86'400};
// A catch-up asked for this long ago without a report since is an error.
inline constexpr std::chrono::seconds kCatchUpLimit{3'600};

// The items that come from the program's own records, in order: "Segundo plano", "Última
// pasada", "Base de datos" (the self-backup beside `db_path`), "Copia de seguridad", "Papelera de
// Quib", "Programas sin usar" (with its switch on and some unused), "Espacio en <system drive>".
// "Última pasada" judges the stored report of the last normal pass, or `running_pass` when given:
// the report so far of the pass that builds the overview, which is the last pass though it is
// stored only at its end (so that a pass never finds itself late and starts the task again).
std::vector<StatusItem> base_status_items(db::Database& db, std::string_view db_path,
                                          const maintenance::PassReport* running_pass = nullptr);

// The base items, then the disks' health (the stored probe, probed again when six hours old),
// and with a library root: the Windows folders, the iPhone bridge, the disks connected to offer,
// a running copy and the library's misplaced media. Never fails: a source that cannot be read
// gives its fallback item or none. `running_pass` as for base_status_items.
std::vector<StatusItem> status_overview(db::Database& db, std::string_view db_path,
                                        const maintenance::PassReport* running_pass = nullptr);

// The watchdog: the first error of the overview other than the backup's becomes the notice
// "vigilante" (at most one in 12 hours). Swallows every failure. The maintenance pass gives its
// own report so far as `running_pass`.
void vigilante_check(db::Database& db, std::string_view db_path,
                     const maintenance::PassReport* running_pass = nullptr);

}  // namespace quib::status
