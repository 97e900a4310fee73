// The mirror copy engine: one mirror of the data root in "Copia de seguridad" at the root of the
// backup disk, brought in line with the data root by each run. New and changed files are copied;
// whatever leaves the mirror (an older version, a file or top-level folder gone from the data
// root) is moved into a folder named after the run's start inside "_Eliminados", and those
// folders are deleted once older than keepDays. Changes are told from the listings alone (size
// and last-write time).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "core/drives.h"
#include "core/settings/backup_records.h"
#include "platform/files.h"

namespace quib::disk_backup {

inline constexpr std::string_view kCopyRootName = "Copia de seguridad";
inline constexpr std::string_view kDeletedFolderName = "_Eliminados";
// A file is written under a temporary name in its own mirror folder, "~<run>-<n>.quib-parcial"
// (<run> eight hexadecimal digits drawn for the run, <n> a count), and renamed into place once it
// is complete: the name is short, so it fits wherever the user's own name does.
inline constexpr std::string_view kPartialSuffix = ".quib-parcial";
// The hidden file by which Quib knows a copy root it made itself. "ULTIMA COPIA.txt" and the
// configuration file, written after each copy, tell it too.
inline constexpr std::string_view kMarkerName = ".quib-copia";
inline constexpr std::string_view kMarkerText = "Quib\r\n";
// The files the copy run writes beside the mirror after each copy.
inline constexpr std::string_view kLastCopyFileName = "ULTIMA COPIA.txt";
inline constexpr std::string_view kConfigFileName = "Configuración de Quib.quib.json";
inline constexpr std::array<std::string_view, 2> kWrittenAfterCopy = {kLastCopyFileName,
                                                                      kConfigFileName};
// Top-level folders of the data root that no copy takes, besides the excluded names.
inline constexpr std::array<std::string_view, 4> kNeverCopied = {
    "Álbumes", ".quib", "$RECYCLE.BIN", "System Volume Information"};
// The only top-level folders copied when the data root is the system drive itself.
inline constexpr std::array<std::string_view, 6> kUserFolderNames = {
    "música", "vídeos", "escritorio", "documentos", "descargas", "imágenes"};
// Modification times closer than this count as equal; so do times one hour apart within it.
inline constexpr std::int64_t kTimeToleranceSecs = 3;
inline constexpr std::int64_t kHourBandSecs = 3'600;
// On a FAT32 disk, files of this size or more cannot be copied.
inline constexpr std::uint64_t kFat32Limit = 4'294'967'296;
inline constexpr unsigned kCopyThreads = 4;

inline constexpr std::string_view kMirrorInsideData =
    "El disco de copia ({}) está dentro de la propia unidad de datos: la copia no serviría de "
    "nada.";
inline constexpr std::string_view kCannotCreate = "No se pudo crear {}: {}.";
// The two figures are written in the largest unit that shows them apart ("10000000000 bytes" and
// "9999999999 bytes" rather than "10.0 GB" twice).
inline constexpr std::string_view kNoRoom =
    "No cabe: hacen falta unos {} y el disco tiene {} libres. Libera espacio en el disco de "
    "copia o usa uno más grande.";
// The refusals that stop a run before the mirror is touched begin with kStoppedUntouched.
inline constexpr std::string_view kForeignCopyRoot =
    "La copia se ha detenido sin tocar nada: en {} ya hay una carpeta «Copia de seguridad» que no hizo Quib. "
    "Cámbiale el nombre o muévela y Quib hará su copia en ese disco.";
// A data root that names no folder of a drive (a device path such as \\.\E:\ or
// \\?\GLOBALROOT\…, a relative path): Windows could read another volume through it, the
// backup disk itself among them.
inline constexpr std::string_view kNotADriveFolder =
    "La copia se ha detenido sin tocar nada: la carpeta de datos {} no es una carpeta de una "
    "unidad de este PC.";
static_assert(kForeignCopyRoot.starts_with(kStoppedUntouched) &&
              kNotADriveFolder.starts_with(kStoppedUntouched));
// The guard on moves aside: a run that would move aside more than half of the mirror's files,
// and at least this many, holds those moves back until the user confirms them. Below this a
// mirror is small enough that a few ordinary deletions are most of it.
inline constexpr std::uint64_t kGuardFloorFiles = 50;
inline constexpr std::string_view kDiskGone =
    "El disco de copia ({}) se ha desconectado o ha cambiado: la copia se ha detenido.";
inline constexpr std::string_view kCannotRead = "No se pudo leer {}: {}";
inline constexpr std::string_view kCannotMoveAside = "No se pudo apartar {}: {}";
inline constexpr std::string_view kFat32TooBig =
    "El disco de copia es FAT32 y {} archivo(s) pesan 4 GB o más: no se pueden copiar. Formatea "
    "el disco en NTFS o exFAT.";
inline constexpr std::string_view kCannotCopy = "No se pudo copiar {}: {}";
inline constexpr std::string_view kCopiedPart = "se copiaron {} de {} bytes";
// The data file's size or last-write time after its copy is not what the listing gave: it was
// written meanwhile, and what was copied may be half old, half new.
inline constexpr std::string_view kChangedWhileCopied =
    "cambió mientras se copiaba: se copiará en la próxima copia";
inline constexpr std::string_view kCannotEmpty = "No se pudo vaciar {}: {}";
inline constexpr std::string_view kOutsideCopy = "{} está fuera de la copia: no se toca";

// One file found by a tree listing.
struct CopyEntry {
  std::string relative;  // below the listed folder, "2024\Viaje\IMG_0001.jpg"
  std::uint64_t size = 0;
  platform::FileTime modified{};
  bool operator==(const CopyEntry&) const = default;
};

// A folder's tree: its files by relative path (exact text), every folder below it in the order
// found, and the folders (relative paths, "" for the listed folder itself) that could not be
// listed, or not to their end.
struct CopyTree {
  std::unordered_map<std::string, CopyEntry> files;
  std::vector<std::string> folders;
  std::vector<std::string> unread;
  // Cloud placeholders (files and folders, relative paths) of a listing that leaves cloud-only
  // files out: their content is not on the disk, yet they are not gone, so their mirror stays.
  std::vector<std::string> placeholders;
};

// What a run that got to the end did.
struct CopyOutcome {
  std::vector<std::string> errors;
  std::uint64_t copied_files = 0;
  std::uint64_t copied_bytes = 0;
  std::uint64_t moved_to_deleted = 0;
  std::uint64_t bytes_in_copy = 0;
  std::uint64_t duration_secs = 0;
  // Files gone from the data root whose copies the run left in place (MovesAside).
  std::uint64_t held_back = 0;
  // The files to copy again that were copied and put in place (full data paths, as the run
  // names them: the data root in its plain form).
  std::vector<std::string> repaired;
};

// What a run may do with the copies of files gone from the data root (and whole top-level
// folders gone). Whatever this says, new and changed files are copied.
struct MovesAside {
  // Held back: the data drive is not the one the mirror was last brought in line with, or an
  // earlier run held them back and the user has not confirmed them. The guard holds them back
  // too when more than half of the mirror's files, and at least kGuardFloorFiles, would go, or
  // when a mirror folder to go cannot be read.
  bool held = false;
  // The user confirmed this many files as deleted: a run that would move aside no more than
  // this moves them although held or guarded (never past a mirror folder it cannot read).
  std::optional<std::uint64_t> confirmed;
};

enum class CloudFiles { Keep, LeaveOut };
enum class UserFoldersOnly { No, Yes };

// Whether the data root, without trailing backslashes, is the system drive itself (ASCII case
// ignored): then only the user folders are copied.
UserFoldersOnly user_folders_only(std::string_view data_root);

// Lists `folder` and everything below it, never entering nor listing a reparse point (links,
// junctions, cloud placeholders). Cloud-only files are left out when asked. A folder that cannot
// be listed, or whose listing stops part-way, adds "No se pudo leer {}: {}" to `errors` and its
// relative path to `unread`; the entries read before a stop are kept.
CopyTree read_copy_tree(std::string_view folder, CloudFiles cloud, std::vector<std::string>& errors);

// The top-level folders of the data root to copy, sorted by byte order: real folders that are
// not both hidden and system, not never-copied nor excluded (lower-cased), and with the flag
// only the user folders. A root that cannot be listed to its end is the error
// "No se pudo leer {}: {}", never an empty list.
Result<std::vector<std::string>, std::string> list_backup_entries(
    std::string_view data_root, std::span<const std::string> excluded, UserFoldersOnly only);

// One of the six user folder names, ASCII case ignored (accented letters must match).
bool is_user_folder_name(std::string_view name);

// Refuses, with "{} está fuera de la copia: no se toca", a path that is not strictly below the
// copy root (by lower-cased components), has a ".." name, or meets a reparse point (a junction,
// a link) anywhere from the copy root itself down to the path itself.
Result<void, std::string> ensure_inside_copy(std::span<const std::string> copy_root,
                                             std::string_view path);

// Moves `source` to `wanted` (or the first free "{stem} ({n}){ext}" beside it), creating the
// target's folders; both paths checked with ensure_inside_copy. The refusal or the file-system
// error's text.
Result<void, std::string> move_to_deleted(std::span<const std::string> copy_root,
                                          std::string_view source, std::string_view wanted);

// Deletes the dated folders of `deleted_folder` whose name is a stamp earlier than `start` less
// keepDays (minutes included); a keepDays too large for the calendar prunes nothing. Failures
// add "No se pudo vaciar {}: {}".
void prune_deleted_copies(std::span<const std::string> copy_root, std::string_view deleted_folder,
                          std::uint64_t keep_days, std::chrono::local_seconds start,
                          std::vector<std::string>& errors);

// The data root as Win32 reads it: "\\?\" dropped, "." and ".." resolved, "X:\names". A
// network path stays as it is; any other form (a device path, a relative one, a bad name) is
// kNotADriveFolder.
Result<std::string, std::string> normalized_data_root(std::string_view data_root);

// The run: the mirror of the data root on `disk` (its root, fileSystem, freeBytes and serial are
// used) brought in line, with `start` (local time) naming the dated folder. `recopy` names data
// files (full paths, case ignored) whose copy is copied again even when the listings agree, as
// after a verification found it bad. `moves` says whether the copies of files gone from the data
// root may go aside; held back, they stay where they are and are counted in held_back, and
// nothing of the mirror is removed or pruned either.
//
// Nothing of the mirror is lost: a changed file is written under a temporary name with its
// listed last-write time and checked first (its size, and the data file's size and time after
// the copy against the listing), and only then is the old copy moved aside (a move that fails
// skips the file) and the new one renamed into place, never over a file. A mirror folder that
// cannot be read stays as it is, with its reading error. The run refuses, before it touches the
// mirror, a data root that is no folder of a drive (kNotADriveFolder) and a copy root that Quib
// did not make (kForeignCopyRoot). The disk's serial is read again before each stretch of work
// and before each file is put in place, and a disk gone or another ends the run (kDiskGone). One
// error text when the copy could not go ahead or was stopped; otherwise the outcome with every
// failure met.
Result<CopyOutcome, std::string> run_backup_snapshot(std::string_view data_root,
                                                     const core::DriveInfo& disk,
                                                     const CopyOptions& options,
                                                     std::chrono::local_seconds start,
                                                     UserFoldersOnly only,
                                                     std::span<const std::string> recopy = {},
                                                     const MovesAside& moves = {});

}  // namespace quib::disk_backup
