// Downloaded installers: recognising the file and its kind, naming the program it installs,
// finding the installers downloaded recently, and the install plan (a new installation or an
// update, and the folder below Aplicaciones a big installer is told to use).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/programs/program_filters.h"
#include "core/programs/uninstall_registry.h"
#include "db/database.h"

namespace quib::programs {

inline constexpr std::string_view kDownloadsFolderName = "Descargas";
inline constexpr std::string_view kNoInstallerInDownloads =
    "No hay ningún instalador (.exe o .msi) en Descargas.";
inline constexpr std::string_view kNotAnInstaller = "{} no es un instalador (.exe o .msi).";
inline constexpr std::string_view kInstallerMissing = "No se encuentra el instalador.";
inline constexpr std::string_view kInstallerUnreadable = "No se pudo leer el instalador: {}";
// The listing's window: 48 hours.
inline constexpr std::chrono::seconds kRecentInstallerAge{172'800};

enum class InstallerKind { Msi, Inno, Nsis, Other };
std::string_view installer_kind_name(InstallerKind kind);

struct InstallPlan {
  std::string file;
  std::string name;
  InstallerKind kind = InstallerKind::Other;
  std::uint64_t bytes = 0;
  std::optional<std::string> update_of;
  std::optional<std::string> target;
  bool operator==(const InstallPlan&) const = default;
};

struct DownloadedInstaller {
  std::string id;  // 64 hex digits of BLAKE3 over the lower-cased path, time and size
  std::string file;
  std::string name;
  bool operator==(const DownloadedInstaller&) const = default;
};

// The kind by extension (.msi) or by the markers in the first 8 MiB; the read's error.
OsResult<InstallerKind> detect_installer_kind(std::string_view path);
// ProductName and FileDescription of the version resource (in the file's own language first),
// those that are not empty; empty when the resource cannot be read.
std::vector<std::string> installer_version_name(std::string_view path);
// The name cleaned of characters a folder cannot hold, of the installer words and of a trailing
// version ("Firefox Setup 120.0" → "Firefox").
std::string installer_display_name(std::string_view text);
// The byte position of the first occurrence of `word` (ASCII case ignored) with no letter or
// digit right before or after it.
std::optional<std::size_t> find_whole_word(std::string_view text, std::string_view word);
// "setup", "install" or "instalador" in the lower-cased text.
bool looks_like_installer_name(std::string_view text);
// The first clean name of the version names and the file stem, else the raw stem.
std::string installer_name(std::string_view path);

// <library root>\Descargas and the user's Downloads folder, those that exist, a folder reached
// twice (links resolved) kept once.
std::vector<std::string> download_folders(std::string_view library_root);
// The newest .exe or .msi of the download folders (three levels of subfolders, by last write);
// none when there is none.
std::optional<std::string> newest_installer(const std::vector<std::string>& folders);
// At most 8 recognised installers among the 32 newest recent ones, newest first.
std::vector<DownloadedInstaller> list_recent_installers(const std::vector<std::string>& folders,
                                                        std::chrono::seconds max_age);
// The listing's entry for the file, or none when it does not look like an installer.
std::optional<DownloadedInstaller> downloaded_installer_entry(const RecentInstallerFile& candidate);

// The folder below `applications` that a program named `name` is installed into, or none when
// it could not go safely into an installer's command line: a name left empty or made only of
// dots and blanks (Windows would read the applications folder or its parent), or a path that
// validate_cli_folder refuses (the library root comes from quib.db, which the user can write).
std::optional<std::string> install_target_folder(std::string_view applications,
                                                 std::string_view name);

// The plan for the file against the installed entries: an .exe must start with "MZ" and an
// .msi with the Windows Installer signature. A new installation of a big installer of a known
// kind is sent to <applications>\<name>, and refused with "Ruta no válida: {}" when that folder
// fails install_target_folder.
Result<InstallPlan, std::string> plan_installer(std::string_view path,
                                                const std::vector<UninstallEntry>& installed,
                                                std::string_view applications_folder,
                                                std::uint64_t big_installer_bytes);
// Everything installed (registry with the user's entries, then the Store apps).
std::vector<UninstallEntry> installed_entries();
// plan_installer with the library root, the installed entries and the threshold setting.
Result<InstallPlan, std::string> plan_install_target(db::Database& db, std::string_view path);

}  // namespace quib::programs
