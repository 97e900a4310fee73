// Reading the Uninstall keys and the helpers on their values.
#include "core/programs/uninstall_registry.h"

#include <set>

#include "base/text.h"
#include "core/programs/program_runs.h"
#include "platform/platform.h"

namespace quib::programs {

// Turns the Uninstall keys of the registry into entries, and takes the program and arguments out
// of their commands. A scan goes root by root, reads each subkey's values through
// read_registry_string and read_registry_dword, and notes the roots it could not read. Choosing
// what a user sees is a separate pass over entries already read. A command goes through
// split_uninstall_command, which relies on parse_command_path for the program, before
// open_uninstall_command starts it. No state is kept between calls; registry, environment and
// process access goes through os().
const std::string_view kUnknownUninstall = "no se sabe cómo desinstalarlo";

namespace {

using platform::Hive;
using platform::RegType;

constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Where 32-bit programs register on 64-bit Windows.
constexpr std::string_view kWow32UninstallKey =
    "Software\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Values here usually hold references such as %USERPROFILE%, so they need the expansion
// read_registry_string does.
constexpr std::string_view kUserShellFolders =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

struct Root {
  Hive hive;
  std::string_view key;
};

std::string join_key(std::string_view key, std::string_view subkey) {
  std::string path(key);
  // An empty subkey means the key itself, with no trailing backslash; read_user_shell_folder
  // relies on this.
  if (!subkey.empty()) {
    path += '\\';
    path += subkey;
  }
  return path;
}

// The byte offset of the first ".exe" in any case. The needle is ASCII, so offsets in the
// ASCII-folded copy are offsets in the text.
std::size_t find_exe(std::string_view text) {
  return text::ascii_lowercase(text).find(".exe");
}

UninstallEntry read_entry(const Root& root, const std::string& subkey) {
  // Inside this function `text` is this reader and hides the namespace of the same name.
  auto text = [&](std::string_view name) {
    return read_registry_string(root.hive, root.key, subkey, name);
  };
  UninstallEntry entry;
  entry.key = subkey;
  entry.display_name = text("DisplayName");
  entry.publisher = text("Publisher");
  entry.display_version = text("DisplayVersion");
  entry.install_location = text("InstallLocation");
  entry.display_icon = text("DisplayIcon");
  entry.uninstall_string = text("UninstallString");
  entry.install_date = text("InstallDate");
  entry.estimated_size_kb = read_registry_dword(root.hive, root.key, subkey, "EstimatedSize");
  // A missing value compares unequal to 1, so only an explicit 1 marks a system component.
  entry.system_component =
      read_registry_dword(root.hive, root.key, subkey, "SystemComponent") == 1u;
  entry.parent_key_name = text("ParentKeyName");
  entry.release_type = text("ReleaseType");
  entry.quiet_uninstall_string = text("QuietUninstallString");
  // registry_root_of takes this shape apart again (hive, key path, subkey, joined by backslashes),
  // so the two must change together.
  entry.registry_path =
      std::string(platform::hive_name(root.hive)) + "\\" + join_key(root.key, subkey);
  return entry;
}

bool is_update_release(const std::optional<std::string>& release_type) {
  if (!release_type) return false;
  // The whole value must match: "Hotfix" is an update, "Update Rollup" is not.
  const std::string lower = text::to_lower(*release_type);
  return lower == "security update" || lower == "service pack" || lower == "update" ||
         lower == "hotfix";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<UninstallEntry> scan_uninstall_registry(CurrentUserKey current_user) {
  return scan_uninstall_roots(current_user).entries;
}

RegistryScan scan_uninstall_roots(CurrentUserKey current_user) {
  // The order counts: filter_uninstall_entries keeps the first of each key and name, so a
  // machine-wide entry wins over the current user's.
  std::vector<Root> roots{{Hive::LocalMachine, kUninstallKey},
                          {Hive::LocalMachine, kWow32UninstallKey}};
  if (current_user == CurrentUserKey::Included) roots.push_back({Hive::CurrentUser, kUninstallKey});
  RegistryScan scan;
  for (const Root& root : roots) {
    auto names = os().registry().subkeys(root.hive, root.key);
    if (!names) {
      // These two codes mean the root does not exist, as with the WOW6432Node twin on 32-bit
      // Windows; any other code leaves its programs unknown.
      const auto code = names.error().code;
      if (code != win::kFileNotFound && code != win::kPathNotFound) {
        scan.unread_roots.push_back(std::string(platform::hive_name(root.hive)) + "\\" +
                                    std::string(root.key));
      }
      continue;
    }
    for (const auto& name : *names) scan.entries.push_back(read_entry(root, name));
  }
  return scan;
}

std::string registry_root_of(const UninstallEntry& entry) {
  if (!entry.registry_path) return {};
  const std::string_view path = *entry.registry_path;
  // The size test comes first because the unsigned subtraction would wrap on a short path. For key
  // "Foo" and path "HKLM\A\Foo", 10 - 3 - 1 gives 6, the last backslash, and the root is "HKLM\A".
  const std::size_t cut = path.size() >= entry.key.size() + 1 ? path.size() - entry.key.size() - 1
                                                               : std::string_view::npos;
  if (cut == std::string_view::npos || path[cut] != '\\' || path.substr(cut + 1) != entry.key) {
    return {};
  }
  return std::string(path.substr(0, cut));
}

std::vector<UninstallEntry> filter_uninstall_entries(const std::vector<UninstallEntry>& entries) {
  std::set<std::string> seen_keys;
  std::set<std::string> seen_names;
  std::vector<UninstallEntry> kept;
  for (const auto& entry : entries) {
    if (!entry.display_name || text::trim_unicode_whitespace(*entry.display_name).empty()) continue;
    // Hidden entries leave before the sets below are touched, so a system component cannot shut
    // out a visible program with the same key or name.
    if (entry.system_component || entry.parent_key_name) continue;
    if (is_update_release(entry.release_type)) continue;
    // The key is remembered even when the name check below drops the entry.
    if (!seen_keys.insert(text::to_lower(entry.key)).second) continue;
    // Two keys with one display name, such as a program's 64-bit and 32-bit entries, show once.
    if (!seen_names.insert(text::to_lower(*entry.display_name)).second) continue;
    kept.push_back(entry);
  }
  return kept;
}

std::optional<std::string> read_registry_string(platform::Hive hive, std::string_view key,
                                                std::string_view subkey, std::string_view name) {
  auto value = os().registry().value(hive, join_key(key, subkey), name);
  if (!value) return std::nullopt;
  std::string raw;
  // The limit is tested here and again after expansion, since expanding references can lengthen a
  // short text.
  if (value->text.size() > kMaxRegistryTextBytes) return std::nullopt;
  if (value->type == RegType::Sz) {
    raw = value->text;
  } else if (value->type == RegType::ExpandSz) {
    raw = os().env().expand_strings(value->text);
  } else {
    return std::nullopt;
  }
  // A value far longer than any name, path or command is not one: it is left out whole, never
  // cut into a different path.
  if (raw.size() > kMaxRegistryTextBytes) return std::nullopt;
  while (!raw.empty() && raw.back() == '\0') raw.pop_back();
  // Trimmed after the NULs are gone, so blanks that stood before a closing NUL go too.
  std::string trimmed = text::trim_unicode_whitespace(raw);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<std::uint32_t> read_registry_dword(platform::Hive hive, std::string_view key,
                                                 std::string_view subkey, std::string_view name) {
  auto value = os().registry().value(hive, join_key(key, subkey), name);
  // The type is tested before the cast, so a REG_QWORD is refused rather than cut to 32 bits.
  if (!value || value->type != RegType::Dword) return std::nullopt;
  return static_cast<std::uint32_t>(value->number);
}

std::optional<std::string> parse_command_path(std::string_view command) {
  // Expanded before the search, so a quote or ".exe" that comes from a variable counts.
  const std::string expanded =
      os().env().expand_strings(text::trim_unicode_whitespace(command));
  std::string path;
  if (!expanded.empty() && expanded.front() == '"') {
    std::size_t close = expanded.find('"', 1);
    path = expanded.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  } else if (std::size_t exe = find_exe(expanded); exe != std::string::npos) {
    path = expanded.substr(0, exe + 4);
  } else {
    // Meant for icon references: C:\A\i.ico,0 gives C:\A\i.ico. Without a comma the whole text is
    // taken.
    path = expanded.substr(0, expanded.find(','));
  }
  std::string_view rest = path;
  std::string trimmed = text::trim_unicode_whitespace(rest);
  rest = trimmed;
  while (rest.starts_with("\\??\\")) rest.remove_prefix(4);
  // Reached by a blank command or an empty pair of quotes.
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

Result<std::pair<std::string, std::string>, std::string> split_uninstall_command(
    const std::optional<std::string>& command) {
  if (!command) return std::pair<std::string, std::string>{"ms-settings:appsfeatures", ""};
  auto program = parse_command_path(*command);
  if (!program) return tl::make_unexpected(std::string(kUnknownUninstall));
  // The arguments are cut from the command as written, so environment references in them stay
  // unexpanded. The branches follow the order in parse_command_path, quote first and then ".exe",
  // so that arguments start where the program ended.
  const std::string trimmed = text::trim_unicode_whitespace(*command);
  std::string arguments;
  if (!trimmed.empty() && trimmed.front() == '"') {
    if (std::size_t close = trimmed.find('"', 1); close != std::string::npos) {
      arguments = trimmed.substr(close + 1);
    }
  } else if (std::size_t exe = find_exe(trimmed); exe != std::string::npos) {
    arguments = trimmed.substr(exe + 4);
  }
  return std::pair<std::string, std::string>{*program, text::trim_unicode_whitespace(arguments)};
}

Result<void, std::string> open_uninstall_command(const std::optional<std::string>& command) {
  auto split = split_uninstall_command(command);
  if (!split) return tl::make_unexpected(split.error());
  // The shell takes the program and its arguments as separate values, hence the split.
  auto opened = os().processes().shell_open(with_msiexec_path(split->first), split->second);
  if (!opened) return tl::make_unexpected(opened.error().text());
  return {};
}

std::optional<std::string> file_uri_to_path(std::string_view uri) {
  constexpr std::string_view kScheme = "file:///";
  if (uri.size() <= 7 || !uri.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  std::string bytes;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // Both digits must exist; a cut-off "%2" at the end is copied as it stands. For "%20", 2 * 16
    // + 0 gives 32, a space, and the index skips the two digits.
    const bool escape = rest[i] == '%' && i + 2 < rest.size();
    int high = escape ? hex_digit(rest[i + 1]) : -1;
    int low = high >= 0 ? hex_digit(rest[i + 2]) : -1;
    if (high >= 0 && low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += rest[i];
    }
  }
  // Checked only after decoding, since one character may span several escapes: "%C3%B1" is "ñ".
  if (!text::valid_utf8(bytes)) return std::nullopt;
  // Done on the decoded bytes, so an escaped slash, "%2F", becomes a backslash too.
  for (char& c : bytes) {
    if (c == '/') c = '\\';
  }
  return bytes;
}

// A drive root such as "D:\" comes back as "D:", so callers add their own separator.
std::optional<std::string> read_user_shell_folder(std::string_view value_name) {
  auto value = read_registry_string(Hive::CurrentUser, kUserShellFolders, "", value_name);
  if (!value) return std::nullopt;
  while (!value->empty() && value->back() == '\\') value->pop_back();
  return value;
}

}  // namespace quib::programs
