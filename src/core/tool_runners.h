// Starting other programs: an elevated start through the Windows elevation prompt, and the full
// path of a System32 tool so that no tool is ever looked up through the search path.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/command_line.h"
#include "base/result.h"

namespace quib::core {

// The error of run_elevated when the user declines the elevation prompt ("no se concedió el
// permiso de administrador"): the same text that a parameter text which cannot be built fails
// with, since nothing is started then either.
inline constexpr std::string_view kElevationRefusedText = kAdminPermissionRefused;
// The error of an elevated step that could not be started or waited for for another reason
// (the program is missing, the system refused the start), with the system's text of it.
inline constexpr std::string_view kElevatedNotStartedText =
    "no se pudo empezar el paso con permisos de administrador: {}";

// How long an elevated step may take, the prompt included: as long as a scheduled run may.
inline constexpr std::chrono::hours kElevatedTimeLimit{2};
// The error of an elevated step still running at that limit (it is left running: its own
// journal finishes or recovers what it does).
inline constexpr std::string_view kElevatedTimedOutText =
    "el paso con permisos de administrador no terminó en 2 horas";

// Starts `program` elevated and hidden with `parameters` (one text, already quoted with
// ParameterBuilder), waits for it for at most kElevatedTimeLimit and gives its exit code. When
// the user declines the prompt: Invalid(kElevationRefusedText). Past the limit:
// Invalid(kElevatedTimedOutText). Any other failure to start or wait:
// Invalid(kElevatedNotStartedText with the system's text). Blocks the calling thread; never call
// it on the window's thread.
Result<std::uint32_t> run_elevated(std::string_view program, std::string_view parameters);

// What a caller of run_elevated tells the user when it failed: its own `declined` text (which
// says what was not done) for a declined prompt, else the failure's own text, since a step
// past its limit may still be working and one that did not start did so for a reason.
std::string elevated_failure_text(const CoreError& error, std::string_view declined);

// The System32 folder followed by a backslash and `name` (a file name or a relative path such
// as "WindowsPowerShell\v1.0\powershell.exe", appended whole). When Windows does not give the
// folder, or gives one of 260 UTF-16 units or more, "C:\Windows\System32" is used. Never fails;
// does not check that the file exists.
std::string system32_path(std::string_view name);

}  // namespace quib::core
