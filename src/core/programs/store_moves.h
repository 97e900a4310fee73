// Store apps moved between package volumes by Windows' own Appx cmdlets: the data drive made a
// package volume, the apps that the maintenance step picks, and the move of one app.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/programs/program_entries.h"
#include "core/programs/store_apps.h"

namespace quib::programs {

inline constexpr std::string_view kInvalidAppsDrive = "Disco no válido para las apps.";
inline constexpr std::string_view kInvalidAppName = "Nombre de app no válido.";
inline constexpr std::string_view kStoreVolumeFailed =
    "No he podido preparar {}: para las apps de Microsoft Store: {}";

// "D:" or "d:" exactly: the upper-case letter.
std::optional<char> parse_drive_letter(std::string_view drive);

// Runs the script (Bypass, no window): its trimmed output on exit code 0, else the first line of
// its standard error, or "error" when that is empty; the start's error text when it cannot
// start. `limit` ends a probe that runs too long.
Result<std::string, std::string> run_store_volume_script(std::string_view script);

// Whether the drive's package volume exists and is online (false for an invalid drive, a failed
// script, or one still running after 120 s).
bool store_volume_ready(std::string_view drive);
// Creates and mounts the drive's package volume when needed.
Result<void, std::string> prepare_store_volume(std::string_view drive);
// The package full name: the last part of an install location under a WindowsApps folder, of
// more than 10 characters, holding "__" and only ASCII letters, digits, ".", "-" and "_".
std::optional<std::string> store_package_from_path(const ProgramEntry& program);
// Moves the package to the drive's volume: not moved when the volume or the package is missing
// or the app is running.
Result<StoreMove, std::string> move_store_app_powershell(std::string_view package_full_name,
                                                        std::string_view drive);
// The Store apps the maintenance step moves: not essential, not a shared component, at least
// `threshold` bytes, on the system drive, with a package name.
bool store_app_move_candidate(const ProgramEntry& program, std::uint64_t threshold,
                              std::string_view system_drive);

// The three scripts, with the letter (and package) placed.
std::string store_volume_ready_script(char letter);
std::string prepare_store_volume_script(char letter);
std::string move_store_app_script(char letter, std::string_view package_full_name);

}  // namespace quib::programs
