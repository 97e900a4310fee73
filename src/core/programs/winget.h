// The Windows package manager: the one routine that starts winget, and installing a program by
// name or id so that a big one lands in the library's applications folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quib::programs {

// Always added to a winget run.
inline constexpr std::string_view kWingetAcceptSources = "--accept-source-agreements";
inline constexpr std::string_view kWingetNoInteractivity = "--disable-interactivity";
// How long a winget run may take before it is ended: a query ("list", "show") reads the
// sources at most; an install or uninstall also downloads and runs an installer.
inline constexpr std::chrono::seconds kWingetQueryLimit{300};
inline constexpr std::chrono::seconds kWingetInstallLimit{1800};
// winget's exit code when no package has the given id.
inline constexpr std::uint32_t kWingetNoPackageMatched = 0x8A150014;

struct WingetRun {
  std::uint32_t exit_code = 0;
  std::string out;  // standard output, invalid UTF-8 replaced
};

// winget's full path: the LocalAppData known folder joined with
// "Microsoft\WindowsApps\winget.exe" (never looked up through the search path); none when the
// known folder cannot be resolved.
std::optional<std::string> winget_path();

// Runs winget with `args` followed by the two switches above, no window, and waits: for at most
// kWingetQueryLimit when the first argument is "list" or "show", else kWingetInstallLimit, and
// reads at most kToolOutputLimit of its output. Fails with the start's error (winget missing),
// or when the run was ended for its time or its output.
OsResult<WingetRun> run_winget(const std::vector<std::string>& args);

}  // namespace quib::programs
