// The programs Windows lists under its Uninstall registry keys, the filter that keeps the ones a
// user would recognise, and the text helpers used on registry values (command paths, uninstall
// commands, "file:///" addresses, user shell folders).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/registry.h"

namespace quib::programs {

// One program as an Uninstall subkey or, with is_store, the Store lists it. Optional texts read
// from the registry are never empty: an empty or blank value is absent.
struct UninstallEntry {
  std::string key;  // the subkey name, or "store:" and the package family name
  std::optional<std::string> display_name;
  std::optional<std::string> publisher;
  std::optional<std::string> display_version;
  std::optional<std::string> install_location;
  std::optional<std::string> display_icon;
  std::optional<std::string> uninstall_string;
  std::optional<std::string> install_date;
  std::optional<std::uint32_t> estimated_size_kb;
  bool system_component = false;
  std::optional<std::string> parent_key_name;
  std::optional<std::string> release_type;
  std::optional<std::string> quiet_uninstall_string;
  std::optional<std::string> package_name;
  std::optional<std::string> registry_path;  // "HKLM\<key path>\<subkey>"
  bool is_store = false;
  bool operator==(const UninstallEntry&) const = default;
};

enum class CurrentUserKey { Excluded, Included };

// Every subkey of HKLM's Uninstall key, then of its WOW6432Node twin, then (when included) of
// HKCU's, each root in enumeration order. Never fails: a root that cannot be opened is skipped,
// a value that cannot be read is absent.
std::vector<UninstallEntry> scan_uninstall_registry(CurrentUserKey current_user);

// The scan and the roots it could not read: a root that is missing holds no program and was
// read; one that could not be opened for any other reason (access refused, a failing registry)
// is named as its entries' registry_path begins ("HKLM\Software\…\Uninstall"), so that what
// it would have listed is not taken for gone.
struct RegistryScan {
  std::vector<UninstallEntry> entries;
  std::vector<std::string> unread_roots;
};
RegistryScan scan_uninstall_roots(CurrentUserKey current_user);

// The root an entry was read from, as scan_uninstall_roots names it; empty for an entry that
// has no registry path.
std::string registry_root_of(const UninstallEntry& entry);

// The longest text read from a registry value: a longer one is no name, path or command of a
// program, and is read as absent.
inline constexpr std::size_t kMaxRegistryTextBytes = 8192;

// The entries a user should see, in input order: a name that is not blank, no system
// component, no parent key, no security update, service pack, update or hotfix, and the first
// of each key and of each display name (both lower-cased).
std::vector<UninstallEntry> filter_uninstall_entries(const std::vector<UninstallEntry>& entries);

// A string value (REG_SZ, or REG_EXPAND_SZ with its environment references expanded) of
// `key`\`subkey` (`subkey` may be empty), trailing NULs dropped and trimmed; absent when
// missing, of another type, empty or longer than kMaxRegistryTextBytes.
std::optional<std::string> read_registry_string(platform::Hive hive, std::string_view key,
                                                std::string_view subkey, std::string_view name);
// A REG_DWORD value; absent when missing or of another type.
std::optional<std::uint32_t> read_registry_dword(platform::Hive hive, std::string_view key,
                                                 std::string_view subkey, std::string_view name);

// The executable named by a command line, an icon reference or a service image path:
// environment references expanded, a quoted path, else the text up to the first ".exe", else up
// to the first comma; "\??\" prefixes dropped. Absent when nothing is left.
std::optional<std::string> parse_command_path(std::string_view command);

// The text "no se sabe cómo desinstalarlo".
extern const std::string_view kUnknownUninstall;
// The program and the arguments of an uninstall command; no command opens the installed-apps
// settings page ("ms-settings:appsfeatures"). Fails with kUnknownUninstall when no executable
// can be taken out of the command.
Result<std::pair<std::string, std::string>, std::string> split_uninstall_command(
    const std::optional<std::string>& command);

// Starts the uninstall command (ShellExecuteExW "open") and returns at once; no command opens
// the installed-apps settings page; msiexec named without a folder is System32's. Fails with
// kUnknownUninstall or the system's error text.
Result<void, std::string> open_uninstall_command(const std::optional<std::string>& command);

// "file:///C:/Program%20Files/a.png" → "C:\Program Files\a.png"; absent for any other scheme
// or invalid UTF-8 after percent-decoding.
std::optional<std::string> file_uri_to_path(std::string_view uri);

// A value of HKCU's User Shell Folders, expanded, without trailing backslashes.
std::optional<std::string> read_user_shell_folder(std::string_view value_name);

}  // namespace quib::programs
