// The disk backup's commands: the overview of the backup section, starting a copy now,
// registering, declining or forgetting the backup disk, checking the copy and saving the copy
// options. The copy itself never runs here: backup_now starts it in a process of its own.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "commands/command.h"
#include "core/settings/backup_records.h"

namespace quib::commands {

inline constexpr std::string_view kConnectToCopy = "Conecta tu disco de copia para copiar ahora.";
inline constexpr std::string_view kCopyRunning = "Ya hay una copia en marcha.";
inline constexpr std::string_view kCopyNotStarted = "No se pudo empezar la copia: {}.";
inline constexpr std::string_view kDiskNotConnected = "Ese disco ya no está conectado.";
// backup_use_disk refuses a disk that is not proposed (BackupDiskJudge): one failing, and one
// with less room than the copy needs ({} the estimate, {} its free bytes).
inline constexpr std::string_view kDiskFailing =
    "Windows avisa de que este disco puede fallar: no lo uso para tus copias, se perderían con "
    "él. Conecta otro disco.";
inline constexpr std::string_view kDiskTooSmall =
    "En este disco no cabe la copia: necesita {} y le quedan {} libres. Conecta uno más grande o "
    "libera sitio en él.";
inline constexpr std::string_view kConnectToVerify = "Conecta tu disco de copia para comprobarla.";
// A copy and a verification never run at once: one reading the mirror while the other writes it
// would take the copies being written for bad ones.
inline constexpr std::string_view kVerifyRunning = "Ya se está comprobando la copia.";
inline constexpr std::string_view kVerifyingNow =
    "Se está comprobando la copia: espera a que termine para copiar.";
// The confirmation of the files a copy held back.
inline constexpr std::string_view kNothingToConfirm = "No hay archivos borrados que confirmar.";
inline constexpr std::string_view kConfirmationStale =
    "La copia ha cambiado desde entonces: vuelve a mirar cuántos archivos guarda.";
// The problems a verification answers with; totalProblems counts them all.
inline constexpr std::size_t kVerifyProblemsShown = 50;

// {"disk","connected","candidates","options","state","running","estimate","confirmed"}: the
// stored disk, its drive when connected (else null), the other candidate drives fit for the copy
// (BackupDiskJudge), the options, the last copy state (or null), whether a copy runs now
// ("Local\QuibCopia" held), the bytes a copy would hold, and the number of held-back files the
// user confirmed for the next copy (or null). Every record is read checked: a database error is
// the answer.
Answer backup_overview(const AppPaths& paths);
// Starts "--copia" detached when the registered disk is connected and no copy runs; null.
Answer backup_now(const AppPaths& paths);
// Registers the connected candidate with exactly that serial; null. A candidate that is unfit
// (BackupDiskJudge) is refused with kDiskFailing or kDiskTooSmall, nothing written.
Answer backup_use_disk(const AppPaths& paths, std::string_view serial);
// Declines the serial (connected or not); null.
Answer backup_reject(const AppPaths& paths, std::string_view serial);
// Stores the empty disk record, an empty postponed list and the mark that keeps the previous
// system's disk from being imported again; nothing on any disk is touched; null.
Answer backup_forget(const AppPaths& paths);
// {"checked","problems","totalProblems"}: the first kVerifyProblemsShown problems. Holds
// "Local\QuibComprobarCopia" while it reads; refused while a copy runs or another check does.
// The files found bad are stored for the next copy.
Answer backup_verify(const AppPaths& paths);
// The user's word that the `files` files the last copy held back were deleted: stored for the
// next copy, with the data drive's serial now; null. Refused when no files wait
// (kNothingToConfirm) or when their number is no longer `files` (kConfirmationStale).
Answer backup_confirm_deletions(const AppPaths& paths, std::uint64_t files);
Answer backup_save_options(const AppPaths& paths, const disk_backup::CopyOptions& options);

// The CopyOptions of the argument "options", or the command layer's invalid-argument text.
tl::expected<disk_backup::CopyOptions, std::string> parse_copy_options_arg(const Call& call);

Answer body_backup_overview(const Call& call);
Answer body_backup_now(const Call& call);
Answer body_backup_use_disk(const Call& call);
Answer body_backup_reject(const Call& call);
Answer body_backup_forget(const Call& call);
Answer body_backup_verify(const Call& call);
Answer body_backup_confirm_deletions(const Call& call);
Answer body_backup_save_options(const Call& call);

}  // namespace quib::commands
