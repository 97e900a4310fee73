// The two ways the program moves run Windows PowerShell (System32's powershell.exe, no window):
// a probe whose answer is read from standard output, and the Store volume scripts.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/processes.h"

namespace quib::programs {

// A probe still running after this long is ended and counts as failed.
inline constexpr std::chrono::seconds kPowerShellProbeLimit{120};

// The text as a PowerShell single-quoted literal (single quotes doubled).
std::string powershell_literal(std::string_view text);

// "-NoProfile", "-NonInteractive", "-Command" and the script, ended after kPowerShellProbeLimit.
OsResult<platform::ToolRun> run_powershell_probe(std::string_view script);

// "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command" and the script,
// ended after kPowerShellProbeLimit when `limited`, else waited for without a limit.
enum class TimeLimit { Probe, None };
OsResult<platform::ToolRun> run_powershell_script(std::string_view script, TimeLimit limit);

}  // namespace quib::programs
