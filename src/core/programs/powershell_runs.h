// The folder-users probe's PowerShell run (System32's powershell.exe, no window, no profile):
// a probe whose answer is read from standard output and that may not run for ever.
#pragma once

#include <chrono>
#include <string_view>

#include "base/result.h"
#include "platform/processes.h"

namespace quib::programs {

// A probe still running after this long is ended and counts as failed.
inline constexpr std::chrono::seconds kPowerShellProbeLimit{120};

// "-NoProfile", "-NonInteractive", "-Command" and the script with the module path pinned
// (pinned_powershell_script), ended after kPowerShellProbeLimit.
OsResult<platform::ToolRun> run_powershell_probe(std::string_view script);

}  // namespace quib::programs
