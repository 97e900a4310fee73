// The status items about the PC's health that come from outside the database's own records:
// one per physical disk and one for many disk errors (from the stored probes), the iPhone
// bridge folder, photos and videos filed in the wrong media folder, and where the Windows user
// folders lie; and the per-letter verdicts of the space screen.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/health/disk_probes.h"
#include "core/status/status_item.h"
#include "db/database.h"

namespace quib::health {

// A stored physical-disk probe this old or older is probed again.
inline constexpr std::chrono::seconds kProbeMaxAge{21'600};
// Photos and videos wait in the bridge "más de 3 horas" before they count as stuck.
inline constexpr std::chrono::seconds kBridgeLimit{10'800};
// A bridge file this much older than now makes the status overview start the maintenance task.
inline constexpr std::chrono::seconds kBridgePendingAge{1'800};
// How long uncorrected read errors warn after they first show or last rose.
inline constexpr std::chrono::seconds kReadErrorsWarnFor{604'800};

inline constexpr std::string_view kDiskLabel = "Disco {}";
inline constexpr std::string_view kUnhealthyText =
    "Windows dice que está «{}» ({}). Haz una copia de seguridad ya.";
// A health Windows could not tell ("Unknown", or none at all) is a failed read, not a failing
// disk: a warning of its own, which the watchdog does not notify.
inline constexpr std::string_view kUnknownHealthText = "Windows no sabe decir cómo está el disco {}.";
inline constexpr std::string_view kPredictedFailureText =
    "Windows predice un fallo (SMART). Haz una copia de seguridad cuanto antes.";
inline constexpr std::string_view kReadErrorsText = "{} errores de lectura sin corregir.";
inline constexpr std::string_view kWearText = "Desgaste del {} %.";
inline constexpr std::string_view kTemperatureText = "Temperatura alta ({} °C).";
inline constexpr std::string_view kHealthyText = "{}: sano";
inline constexpr std::string_view kHealthyMediaUnknown = "Disco";
inline constexpr std::string_view kHealthyTemperature = ", {} °C";
inline constexpr std::string_view kHealthyHours = ", {} horas encendido";
inline constexpr std::string_view kDiskErrorsLabel = "Errores de disco";
inline constexpr std::string_view kDiskErrorsText =
    "{} errores de disco en el registro de Windows esta semana (Visor de eventos › Sistema).";

inline constexpr std::string_view kBridgeMissingLabel = "Fotos del iPhone";
inline constexpr std::string_view kBridgeMissingText =
    "No existe {} (abre iCloud y activa iCloud Drive).";
inline constexpr std::string_view kICloudLabel = "iCloud Drive";
inline constexpr std::string_view kICloudRunningText =
    "Funcionando: las fotos del iPhone llegan al PC.";
inline constexpr std::string_view kICloudStoppedText =
    "No está abierto: las fotos del iPhone no llegarán al PC.";
inline constexpr std::string_view kBridgeStuckLabel = "Puente del iPhone";
inline constexpr std::string_view kBridgeStuckText =
    "{} {} llevan más de 3 horas sin recogerse (p. ej. {}).";
inline constexpr std::string_view kOneMediaFile = "foto o vídeo";
inline constexpr std::string_view kSeveralMediaFiles = "fotos o vídeos";

inline constexpr std::string_view kLibraryLabel = "Biblioteca";
inline constexpr std::string_view kLibraryOkText =
    "Las fotos están en Imágenes y los vídeos en Vídeos.";
inline constexpr std::string_view kLibraryMisplacedText =
    "{} archivos en la carpeta equivocada (vídeo en Imágenes o foto en Vídeos). Quib los "
    "colocará en la próxima pasada.";

inline constexpr std::string_view kFoldersLabel = "Carpetas de Windows";
inline constexpr std::string_view kFolderMisplacedText = "{} está en {}";
inline constexpr std::string_view kFoldersLeftBehindText =
    "{} siguen en {}: llenan el disco de Windows.";
// The folders found below the root, by name: with all six, "Escritorio, Documentos, Descargas,
// Música, Imágenes y Vídeos están en {}.".
inline constexpr std::string_view kFoldersOkText = "{} están en {}.";
inline constexpr std::string_view kFolderOkText = "{} está en {}.";
inline constexpr std::string_view kFoldersUnreadText =
    "No se pudo leer dónde están tus carpetas de Windows.";
// The folders whose place could not be read, when others could.
inline constexpr std::string_view kSomeFoldersUnreadText = "No se pudo leer dónde están {}.";
inline constexpr std::string_view kOneFolderUnreadText = "No se pudo leer dónde está {}.";

// When the stored physical-disk probe is replaced by a fresh one.
enum class ProbeRefresh { WhenStale, Always };

// The physical-disk probe to judge the disks by: the stored one, unless `refresh` is Always or
// it is missing, unreadable, has an at that is no RFC 3339 time, or is kProbeMaxAge old or older
// (an at in the future is not old). Then the disks are probed again and a fresh probe is stored
// and returned; a failed probe leaves the stored one (or none) in use. Blocks while PowerShell
// runs.
std::optional<Probe> current_disk_probe(db::Database& db, ProbeRefresh refresh);

// One disk's item with the disk it judges.
struct DiskItem {
  PhysicalDisk disk;
  status::StatusItem item;
};

// The item of every disk of the probe, in order: label "Disco {name}", problems from the
// disk's health and its own reliability record (matched with same_disk), or a healthy summary.
// Uncorrected read errors count only while the report's at is less than kReadErrorsWarnFor
// after the record's readErrorsRose; when this report could not read them, its readErrorsLast
// (the last count known) counts in their place.
std::vector<DiskItem> judge_disks(const Probe& probe, const std::optional<ReliabilityReport>& report);
// The disks' items followed by "Errores de disco" when the probe counts 3 or more disk errors;
// nothing without a probe.
std::vector<status::StatusItem> disk_health_items(const std::optional<Probe>& probe,
                                                  const std::optional<ReliabilityReport>& report);

// One letter's verdict on the space screen: the level and detail of its disk's item.
struct DriveProblem {
  std::string letter;
  status::StatusLevel level = status::StatusLevel::Ok;
  std::string detail;
  bool operator==(const DriveProblem&) const = default;
};

// The verdict of the first judged disk that holds the partition (same_disk with the partition's
// number and model); nothing when no listed disk does.
std::optional<DriveProblem> disk_label(const PartitionModel& partition,
                                       std::span<const DiskItem> disks);
// What the space screen shows per letter: the current probe (probed afresh when `refresh` says
// Always or the stored one is stale, see current_disk_probe), the stored reliability report
// (never refreshed here), and the partition probe run now; one entry per partition whose disk
// is judged, in the partition probe's order.
std::vector<DriveProblem> drives_health(db::Database& db, ProbeRefresh refresh);

using TimePoint = std::chrono::system_clock::time_point;

// The bridge's items: none without a bridge folder; "Fotos del iPhone" (error) when it is no
// readable folder (links followed); else "iCloud Drive" (ok when one of `processes`, full image
// paths, is iclouddrive.exe, else error), then "Puente del iPhone" (error) when media files
// were created more than kBridgeLimit before `now`. The walk does not enter links.
std::vector<status::StatusItem> iphone_bridge_items(const std::optional<std::string>& bridge,
                                                    std::span<const std::string> processes,
                                                    TimePoint now);
// Whether some media file in the bridge was created more than kBridgePendingAge before `now`;
// stops at the first. An unreadable bridge gives false.
bool bridge_has_pending_files(std::string_view bridge, TimePoint now);

// "Biblioteca": ok, or a warning with the number of indexed videos below <root>\Imágenes and
// photos below <root>\Vídeos. The root is matched literally (LIKE's wildcards in it escaped).
// The database error when the count cannot be read.
db::SqlResult<status::StatusItem> misplaced_media_item(db::Database& db, std::string_view root);

// A Windows user folder and where it points, if anywhere.
struct UserFolder {
  std::string name;
  std::optional<std::string> path;
};
// "Carpetas de Windows": an error naming the folders in OneDrive or a temporary folder; else a
// warning naming the folders outside the library root when the root is not on the system drive;
// else a warning (kFoldersUnreadText) when no folder's path could be read, since a failed read is
// no finding; else ok naming the folders that were read, or a warning when some were not, which
// it names too.
status::StatusItem windows_folders_items(std::string_view root, std::string_view system_drive,
                                         std::span<const UserFolder> folders);

}  // namespace quib::health
