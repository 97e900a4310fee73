// Store app moves. The drive letter and the package name are checked against fixed character
// sets before any script is built, so they can sit inside single quotes as they are.
#include "core/programs/store_moves.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/win_path.h"
#include "core/programs/move_classification.h"
#include "core/programs/powershell_runs.h"

namespace quib::programs {
namespace {

// Checks a drive and a package name, places them in a PowerShell script, runs it and reads the
// answer from the exit code and a final Spanish word. Three scripts cover asking whether a volume
// is ready, preparing it and moving an app to it. The functions that take a drive parse its letter
// first and start nothing when that fails. Candidate selection runs no script: it filters program
// entries by origin, size and drive, then requires a package name in the install path.
constexpr std::string_view kReadyScript =
    "$v = Get-AppxVolume | Where-Object {{ $_.PackageStorePath -eq '{0}:\\WindowsApps' }}; "
    "if ($v -and -not $v.IsOffline) {{ 'si' }}";
// 'Stop' makes a cmdlet's error end the script, so a failed Add-AppxVolume does not run on into
// the mount.
constexpr std::string_view kPrepareScript =
    "$ErrorActionPreference = 'Stop'; $p = '{0}:\\WindowsApps'; $v = Get-AppxVolume | "
    "Where-Object {{ $_.PackageStorePath -eq $p }}; if (-not $v) {{ $v = Add-AppxVolume -Path "
    "'{0}:\\' }}; if ($v.IsOffline) {{ Mount-AppxVolume -Volume $v }}";
// Answers 'no', 'abierta' or 'movida'. The backslash added to $dir keeps a folder "App_1" from
// matching a process under "App_10", and $_.Path is tested first because some processes expose no
// path to call StartsWith on.
constexpr std::string_view kMoveScript =
    "$ErrorActionPreference = 'Stop'; $v = Get-AppxVolume | Where-Object {{ $_.PackageStorePath "
    "-eq '{0}:\\WindowsApps' }}; $app = Get-AppxPackage | Where-Object {{ $_.PackageFullName -eq "
    "'{1}' }}; if (-not $v -or -not $app) {{ 'no'; return }}; $dir = "
    "$app.InstallLocation.TrimEnd('\\') + '\\'; if (Get-Process | Where-Object {{ $_.Path -and "
    "$_.Path.StartsWith($dir, 'OrdinalIgnoreCase') }}) {{ 'abierta'; return }}; "
    "Move-AppxPackage -Package '{1}' -Volume $v; 'movida'";
constexpr std::size_t kMinPackageName = 10;

// Quotes, spaces and "$" are all refused, so an accepted name cannot close the single-quoted
// literal it is placed in.
bool package_chars_only(std::string_view name) {
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string, std::string> script_outcome(OsResult<platform::ToolRun> run) {
  if (!run) return fail(run.error().text());
  // Trimming drops the line end PowerShell writes, so "si" followed by a newline compares equal to
  // "si".
  if (run->exit_code == 0) return text::trim_unicode_whitespace(text::replace_invalid_utf8(run->out));
  std::string_view err = run->err;
  std::string_view first = err.substr(0, err.find('\n'));
  // The cut at the newline leaves the carriage return of a CRLF line end behind.
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  if (err.empty()) return fail(std::string("error"));
  return fail(text::replace_invalid_utf8(first));
}

}  // namespace

std::optional<char> parse_drive_letter(std::string_view drive) {
  if (drive.size() != 2 || drive[1] != ':') return std::nullopt;
  char c = drive[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c;
  return std::nullopt;
}

std::string store_volume_ready_script(char letter) {
  // In formatting, "{{" comes out as a single "{" for PowerShell, and only {0} is replaced.
  return fmt::format(fmt::runtime(kReadyScript), letter);
}
std::string prepare_store_volume_script(char letter) {
  return fmt::format(fmt::runtime(kPrepareScript), letter);
}
std::string move_store_app_script(char letter, std::string_view package_full_name) {
  return fmt::format(fmt::runtime(kMoveScript), letter, package_full_name);
}

Result<std::string, std::string> run_store_volume_script(std::string_view script) {
  // Preparing a volume or moving an app can take long, so no limit applies; store_volume_ready
  // runs its script with the probe limit instead.
  return script_outcome(run_powershell_script(script, TimeLimit::None));
}

bool store_volume_ready(std::string_view drive) {
  auto letter = parse_drive_letter(drive);
  if (!letter) return false;
  auto out = script_outcome(run_powershell_script(store_volume_ready_script(*letter), TimeLimit::Probe));
  // An offline or absent volume prints nothing and still exits with 0, so success alone is not
  // enough.
  return out && *out == "si";
}

Result<void, std::string> prepare_store_volume(std::string_view drive) {
  auto letter = parse_drive_letter(drive);
  if (!letter) return fail(std::string(kInvalidAppsDrive));
  auto out = run_store_volume_script(prepare_store_volume_script(*letter));
  if (!out) return fail(fmt::format(fmt::runtime(kStoreVolumeFailed), *letter, out.error()));
  return {};
}

std::optional<std::string> store_package_from_path(const ProgramEntry& program) {
  if (!program.location) return std::nullopt;
  std::string location = text::trim_unicode_whitespace(*program.location);
  std::string_view view = location;
  while (!view.empty() && view.front() == '"') view.remove_prefix(1);
  while (!view.empty() && view.back() == '"') view.remove_suffix(1);
  // Lower-casing serves the search only; the name is taken from the original text and keeps its
  // case.
  if (text::to_lower(view).find("\\windowsapps\\") == std::string::npos) return std::nullopt;
  auto name = winpath::file_name(view);
  if (!name || name->size() <= kMinPackageName || name->find("__") == std::string::npos ||
      !package_chars_only(*name)) {
    return std::nullopt;
  }
  return name;
}

Result<StoreMove, std::string> move_store_app_powershell(std::string_view package_full_name,
                                                        std::string_view drive) {
  auto letter = parse_drive_letter(drive);
  if (!letter) return fail(std::string(kInvalidAppsDrive));
  // Has to come before the script is built, since the name goes into it unescaped.
  if (!package_chars_only(package_full_name)) return fail(std::string(kInvalidAppName));
  std::string out = TRY(run_store_volume_script(move_store_app_script(*letter, package_full_name)));
  // Only the end is compared, so output written before the final word does no harm; 'no' and
  // 'abierta' both become NotMoved.
  return std::string_view(out).ends_with("movida") ? StoreMove::Moved : StoreMove::NotMoved;
}

bool store_app_move_candidate(const ProgramEntry& program, std::uint64_t threshold,
                              std::string_view system_drive) {
  if (program.origin != ProgramOrigin::Store || program.essential) return false;
  if (is_shared_component(program.name)) return false;
  // The sign is tested before the cast: -1 would turn into 18446744073709551615 and pass any
  // threshold.
  if (program.bytes < 0 || static_cast<std::uint64_t>(program.bytes) < threshold) return false;
  if (!program.drive || !text::equal_ignoring_ascii_case(*program.drive, system_drive)) return false;
  return store_package_from_path(program).has_value();
}

}  // namespace quib::programs
