// The previous storage system's quarantine: a folder of items named after the day they were put
// there; items older than 30 days are deleted for good by the system cleanup pass, which runs
// with administrator rights.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/trash/trash_context.h"
#include "platform/files.h"

namespace quib::programs {

inline constexpr std::chrono::seconds kQuarantineAge{2'592'000};
inline constexpr std::string_view kQuarantineRun = "Cuarentena del sistema anterior";
inline constexpr std::string_view kQuarantineMotive =
    "Cuarentena de tu sistema anterior: llevaba más de 30 días";
inline constexpr std::string_view kNoRunStarted = "no se pudo empezar el registro";
inline constexpr std::string_view kUntrustedQuarantine =
    "la carpeta de la cuarentena no es de confianza: no se ha borrado nada";

struct QuarantinePurge {
  std::uint64_t purged = 0;
  std::uint64_t purged_bytes = 0;
  std::optional<std::string> first_error;
  bool operator==(const QuarantinePurge&) const = default;
};

// <ProgramData>\Almacenamiento\Cuarentena, or none when ProgramData cannot be resolved.
std::optional<std::string> previous_system_quarantine_dir();

// Whether the entry's whole name is a date "%Y-%m-%d" before `cutoff` ("%Y-%m-%d").
bool is_expired_quarantine_item(const platform::DirEntry& entry, std::string_view cutoff);

// Deletes, in the run "Cuarentena del sistema anterior", the items dated before the UTC day 30
// days before `now`, each measured first; the folder is registered in the context for immediate
// deletes. Nothing when the folder cannot be listed or holds nothing expired. Refuses, deleting
// nothing, when the folder or one above it is a reparse point. Never fails: the first failure is
// `first_error`.
QuarantinePurge purge_previous_system_quarantine(trash::TrashContext& context,
                                                 std::string_view folder,
                                                 std::chrono::system_clock::time_point now);

}  // namespace quib::programs
