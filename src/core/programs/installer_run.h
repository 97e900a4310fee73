// Running a downloaded installer or installing with winget so that a big program lands in
// <library root>\Aplicaciones: the installer started with its target-folder switch, what
// appeared afterwards recorded as footprints and events, and a sentence for the user.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/programs/installer_files.h"
#include "db/database.h"

namespace quib::programs {

inline constexpr std::string_view kDownloadChanged =
    "La descarga ha cambiado o ya no está disponible. Quib volverá a comprobarla.";
inline constexpr std::string_view kInstallerNotStarted = "No se pudo abrir el instalador: {}";
inline constexpr std::string_view kInstalledNothing =
    "No se ha instalado {} (el instalador terminó sin hacerlo).";
inline constexpr std::string_view kTargetRefused =
    "{} se ha instalado en su carpeta por defecto ({}), porque el instalador no aceptó la de {}.";
inline constexpr std::string_view kUpdatedInPlace = "{} se ha actualizado donde estaba.";
inline constexpr std::string_view kInstalled = "{} se ha instalado.";
inline constexpr std::string_view kInstalledIn = "{} se ha instalado en {}.";
inline constexpr std::string_view kWriteProgramName = "Escribe el nombre del programa.";
inline constexpr std::string_view kNoWinget =
    "Este PC no tiene winget (el «Instalador de aplicación» de Microsoft Store).";
inline constexpr std::string_view kWingetFailed =
    "winget no ha podido instalar «{}». Prueba con otro nombre o con el id exacto (por ejemplo, "
    "Google.Chrome).";
inline constexpr std::string_view kAlreadyInstalled =
    "Listo (ya estaba instalado o es una app de Microsoft Store).";
inline constexpr std::string_view kInstalledList = "Instalado: {}.";
inline constexpr std::string_view kNotPlacedReinstalled =
    "{} no se pudo instalar en {}: se ha vuelto a instalar en {}.";
inline constexpr std::string_view kNoFolderChoice = "{} no deja elegir carpeta: se queda en {}.";
inline constexpr std::string_view kRecoveryFailed =
    "No se pudo trasladar ni reinstalar {}. Puedes recuperar el programa con su instalador "
    "oficial (paquete {}).";

struct InstallResult {
  std::vector<std::pair<std::string, std::optional<std::string>>> installed;
  std::optional<std::string> placed_in;
  std::string message;
  bool ok = false;
  bool operator==(const InstallResult&) const = default;
};

// The program and the argument text that start the plan's installer with its target.
std::pair<std::string, std::string> installer_target_arguments(const InstallPlan& plan);

// A folder that can be listed and holds nothing.
bool is_empty_folder(std::string_view path);

// install_run's body: under the maintenance lock; only the listed download `download_id`, or
// without one only the installer named after "--instalar" in `command_line`, is run.
Result<InstallResult, std::string> install_run_task(std::string_view db_path, std::string_view file,
                                                    const std::optional<std::string>& download_id,
                                                    const std::vector<std::string>& command_line);

// Runs the plan's installer and records what appeared.
InstallResult run_installer(db::Database& db, const InstallPlan& plan,
                            const std::vector<std::string>& program_roots);

// install_winget's body.
Result<InstallResult, std::string> install_winget_task(std::string_view db_path, std::string_view query);

// Installs `query` with winget and moves a big new program on the system drive into
// `applications`.
InstallResult install_with_winget(db::Database& db, std::string_view query,
                                  std::string_view system_drive, std::string_view applications,
                                  std::uint64_t big_program_bytes,
                                  const std::vector<std::string>& program_roots);

}  // namespace quib::programs
