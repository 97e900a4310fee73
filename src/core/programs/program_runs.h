// Starting programs for the removal and installation of programs: the shell "open" that waits
// for the program's exit code, PowerShell scripts with values put in as literals, and Windows
// Installer by its full path.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/processes.h"

namespace quib::programs {

// What is read of any tool's output: far more than any answer of ours holds (a listing of every
// shortcut, winget's table of every package), and little enough to keep in memory. A tool that
// writes more is ended and its run fails.
inline constexpr std::size_t kToolOutputLimit = 8 * 1024 * 1024;
// How long one uninstaller of a group is waited for; it is left running after that, since the
// user may still be working in its window.
inline constexpr std::chrono::seconds kGroupUninstallerLimit{3600};

// Opens `program` through the shell (verb "open", shown normally, no working folder) with its
// parameter text and waits for it, for at most `time_limit` when one is given: the program's
// exit code, or 0 at once when the shell hands back no process. A program still running at the
// limit is left running and the call fails with the system's message for the timeout. The calling thread first joins the multithreaded COM
// apartment, once, and stays in it. Fails with the system's message for the Windows error.
// Blocks the calling thread; never call it on the window's thread.
Result<std::uint32_t, std::string> run_and_wait(
    std::string_view program, std::string_view parameters,
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt);

// `value` as a PowerShell single-quoted literal: between single quotes, with each of ' ‘ ’ ‚ ‛
// doubled, since PowerShell closes a single-quoted literal at any of them. Nothing when the
// value holds a control character (C0, DEL or C1), which no script of ours carries.
std::optional<std::string> powershell_literal(std::string_view value);

// The first statement of every script: PowerShell autoloads the modules of $env:PSModulePath,
// whose first folder is the user's Documents, and -NoProfile does not stop that; pinned to
// Windows's own modules, no module the user can write stands in for a cmdlet, even in a run
// with administrator rights.
inline constexpr std::string_view kPinModulePath = "$env:PSModulePath = \"$PSHOME\\Modules\"; ";
// The script with kPinModulePath in front.
std::string pinned_powershell_script(std::string_view script);

// How long a script may run when its caller names no shorter limit: a Store app's removal or
// move to another drive's package volume can take many minutes for a big game.
inline constexpr std::chrono::seconds kPowerShellScriptLimit{3600};

// Runs Windows PowerShell of System32 without a window and without profile, with the execution
// policy bypassed, on `script` (pinned_powershell_script), and captures at most
// kToolOutputLimit of its output. A PowerShell still running after `time_limit` is ended and
// the run fails with platform::kToolTimedOut. Fails with the error of starting it.
OsResult<platform::ToolRun> run_powershell_script(
    std::string_view script, std::chrono::milliseconds time_limit = kPowerShellScriptLimit);

// The program to start for an uninstall or install command's program: "msiexec.exe" or
// "msiexec" named without a folder becomes System32's msiexec.exe, so that no msiexec is picked
// up from the search path; any other program is kept as it is.
std::string with_msiexec_path(std::string_view program);

}  // namespace quib::programs
