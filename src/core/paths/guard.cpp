// The path guard. It compares paths as lists of lower-cased components, so it first refuses the
// spellings that Windows would resolve to another place than their text says.
#include "core/paths/guard.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "core/paths/cache_folders.h"
#include "platform/platform.h"

namespace quib::paths {
namespace {

std::optional<std::string> check_path(const GuardData& guard, std::string_view path,
                                      GuardMode mode, PathFacts* facts);

constexpr std::array<std::string_view, 4> kSystemTopNames = {
    "windows", "programdata", "program files", "program files (x86)"};

bool is_system_top_name(std::string_view name) {
  return std::find(kSystemTopNames.begin(), kSystemTopNames.end(), name) != kSystemTopNames.end();
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the text ends in "~" and one or more digits.
bool ends_in_tilde_digits(std::string_view name) {
  std::size_t i = name.size();
  while (i > 0 && is_digit(name[i - 1])) --i;
  return i < name.size() && i > 0 && name[i - 1] == '~';
}

// CON, PRN, AUX, NUL, COM0–COM9, LPT0–LPT9 (and the superscript forms Windows also reserves),
// CONIN$ and CONOUT$; the part before the first dot counts, trailing spaces ignored.
bool is_reserved_device_name(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper = ascii_upper(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
      upper == "CONOUT$") {
    return true;
  }
  if (upper.size() < 4) return false;
  std::string_view head = std::string_view(upper).substr(0, 3);
  if (head != "COM" && head != "LPT") return false;
  std::string_view tail = std::string_view(upper).substr(3);
  if (tail.size() == 1 && is_digit(tail[0])) return true;
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";  // ¹ ² ³
}

// A name in 8.3 alias form: "~" and digits at the end of the name, before an optional extension
// of at most three characters (PROGRA~1, DOCUME~1.TXT).
bool is_short_alias(std::string_view name) {
  if (ends_in_tilde_digits(name)) return true;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  if (text::char_count(name.substr(dot + 1)) > 3) return false;
  return ends_in_tilde_digits(name.substr(0, dot));
}

bool has_device_prefix(std::string_view path) {
  return path.size() >= 3 && winpath::is_separator(path[0]) && winpath::is_separator(path[1]) &&
         (path[2] == '?' || path[2] == '.') && (path.size() == 3 || winpath::is_separator(path[3]));
}

// A control character (U+0000 to U+001F, U+007F to U+009F) or one of * ? " < > |, anywhere in
// the text: Windows refuses them in names or, like a NUL that ends the text it is handed, reads
// the path as something shorter than the guard would compare.
bool has_character_windows_reads_otherwise(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080 to U+009F are written C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < path.size()) {
      auto next = static_cast<unsigned char>(path[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
    switch (path[i]) {
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

bool is_name_surrogate_item(std::string_view path) {
  auto stat = os().files().stat(path, platform::Follow::NoLinks);
  return stat && stat->is_name_surrogate();
}

// The components of a list entry (a managed folder, an allowed item or top folder, a root for
// deleting at once), or nothing when the entry is not an absolute drive path in plain form:
// empty text and "\" have no components at all, so every path would lie inside them; such an
// entry must admit nothing rather than everything.
std::optional<std::vector<std::string>> entry_components(std::string_view entry) {
  if (!winpath::drive_letter(entry) || !winpath::is_absolute(entry)) return std::nullopt;
  if (winpath::has_dot_dot(entry) || windows_form_reason(entry)) return std::nullopt;
  return lowercase_components(entry);
}

std::optional<std::string> delete_now_decision(const GuardData& guard, std::string_view path,
                                               const std::vector<std::string>& components,
                                               std::optional<std::size_t> recycle_position,
                                               PathFacts* facts) {
  for (const auto& root : guard.delete_now_roots) {
    auto root_components = entry_components(root);
    if (root_components && components.size() > root_components->size() &&
        components_start_with(components, *root_components)) {
      return check_no_junction(path, root_components->size(), facts);
    }
  }
  // Only the current user's own Recycle Bin folder, and only what lies inside it.
  bool in_recycle_bin = recycle_position == 1 && components.size() > 3 &&
                        !guard.user_sid.empty() && components[2] == guard.user_sid;
  if (in_recycle_bin || is_inside_cache_folder(guard.cache_base_components,
                                               guard.user_profile_components, path)) {
    return check_no_junction(path, 1, facts);
  }
  return std::string(kReasonNotTemporary);
}

}  // namespace

std::optional<std::string> windows_form_reason(std::string_view path) {
  if (has_device_prefix(path)) return std::string(kReasonOtherForm);
  if (has_character_windows_reads_otherwise(path)) return std::string(kReasonOtherForm);
  auto parts = winpath::split(path);
  for (const auto& name : parts.components) {
    if (name == "..") continue;
    char last = name.back();
    if (last == '.' || last == ' ') return std::string(kReasonOtherForm);
    if (name.find(':') != std::string::npos) return std::string(kReasonOtherForm);
  }
  for (const auto& name : parts.components) {
    if (name == "..") continue;
    if (is_reserved_device_name(name)) return std::string(kReasonReservedName);
    if (is_short_alias(name)) return std::string(kReasonOtherForm);
  }
  return std::nullopt;
}

std::optional<std::string> check_path_safe(const GuardData& guard, std::string_view path,
                                           GuardMode mode) {
  return check_path(guard, path, mode, nullptr);
}

std::optional<std::string> check_path_safe(const GuardData& guard, PathFacts& facts,
                                           GuardMode mode) {
  return check_path(guard, facts.path(), mode, &facts);
}

const platform::PathLook& PathFacts::look() {
  if (!look_) look_ = os().files().look(path_);
  return *look_;
}

namespace {

std::optional<std::string> check_path(const GuardData& guard, std::string_view path,
                                      GuardMode mode, PathFacts* facts) {
  // 1 and 2: the text must be a complete path without "..".
  if (!winpath::is_absolute(path)) return std::string(kReasonNotAbsolute);
  if (winpath::has_dot_dot(path)) return std::string(kReasonDotDot);
  // The comparisons below are by text, so spellings that Windows reads otherwise stop here.
  if (auto reason = windows_form_reason(path)) return reason;

  auto components = lowercase_components(path);
  if (components.size() <= 1) return std::string(kReasonDriveRoot);
  for (const auto& c : components) {
    if (c == ".quib") return std::string(kReasonQuibTrash);
  }
  for (const auto& c : components) {
    if (c == "system volume information") return std::string(kReasonSystemFolder);
  }
  std::optional<std::size_t> recycle_position;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (components[i] == "$recycle.bin") {
      recycle_position = i;
      break;
    }
  }
  if (mode != GuardMode::DeleteNow && recycle_position == 1) {
    return std::string(kReasonRecycleBin);
  }
  if (mode == GuardMode::DeleteNow) {
    return delete_now_decision(guard, path, components, recycle_position, facts);
  }

  const std::size_t g = guard.system_root_components.size();
  if (mode == GuardMode::Act || mode == GuardMode::Trash) {
    for (const auto& top : guard.allowed_top_folders) {
      auto top_components = entry_components(top);
      if (top_components && top_components->size() == g + 1 &&
          components_start_with(components, *top_components)) {
        return check_no_junction(path, g, facts);
      }
    }
    std::optional<std::size_t> m;
    for (const auto& item : guard.allowed_items) {
      auto item_components = entry_components(item);
      if (item_components && item_components->size() >= 3 &&
          components_start_with(components, *item_components)) {
        m = std::max(m.value_or(0), item_components->size());
      }
    }
    if (m) {
      for (const auto& c : components) {
        if (c == "windows") return std::string(kReasonSystemFolder);
      }
      return check_no_junction(path, *m - 1, facts);
    }
  }

  std::optional<std::size_t> d;
  bool deep_managed = false;  // a managed folder deeper than <drive>\users\<name>\appdata
  for (const auto& folder : guard.managed_folders) {
    auto folder_components = entry_components(folder);
    if (!folder_components || !components_start_with(components, *folder_components)) continue;
    if (folder_components->size() > g + 3) deep_managed = true;
    if (components.size() > folder_components->size()) {
      d = std::max(d.value_or(0), folder_components->size());
    }
  }
  if (components.size() > g && components_start_with(components, guard.system_root_components)) {
    std::span<const std::string> rest(components.begin() + static_cast<std::ptrdiff_t>(g),
                                      components.end());
    if (is_system_top_name(rest[0])) return std::string(kReasonSystemFolder);
    if (rest.size() >= 3 && rest[0] == "users" && rest[2] == "appdata" && !deep_managed) {
      return std::string(kReasonProgramSettings);
    }
  }
  if (d) return check_no_junction(path, *d, facts);
  return std::string(kReasonOutsideManaged);
}

}  // namespace

std::optional<std::string> check_rule_folder(std::span<const std::string> system_root_components,
                                             std::string_view path) {
  // The guard as it sees an item with no managed folder at all: every refusal but the last.
  GuardData bare;
  bare.system_root_components.assign(system_root_components.begin(), system_root_components.end());
  auto reason = check_path_safe(bare, path, GuardMode::Act);
  if (reason == kReasonOutsideManaged) return std::nullopt;
  return reason;
}

std::optional<std::string> check_no_junction(std::string_view path, std::size_t depth,
                                             PathFacts* facts) {
  std::string level(path);
  if (lowercase_components(level).size() <= depth) return std::nullopt;
  // The item, or the folder of a missing item, reached with no link on the way: no level is one.
  if (facts != nullptr && facts->look().free_of_links) return std::nullopt;
  for (;;) {
    if (lowercase_components(level).size() <= depth) return std::nullopt;
    // The common case, a level reached with no link anywhere on its way, in one step; a missing
    // item (a restore's place) is told so at its first existing folder.
    if (os().files().reached_without_links(level)) return std::nullopt;
    if (is_name_surrogate_item(level)) return std::string(kReasonJunction);
    auto parent = winpath::parent(level);
    if (!parent) return std::nullopt;
    level = std::move(*parent);
  }
}

std::string outside_managed_folders_reason() { return std::string(kReasonOutsideManaged); }

bool needs_admin_rights(std::span<const std::string> system_root_components,
                        std::string_view path) {
  return needs_admin_rights(system_root_components, lowercase_components(path));
}

bool needs_admin_rights(std::span<const std::string> system_root_components,
                        std::span<const std::string> components) {
  if (components.size() <= system_root_components.size()) return false;
  if (!components_start_with(components, system_root_components)) return false;
  return is_system_top_name(components[system_root_components.size()]);
}

OsResult<platform::FileInformation> file_information(std::string_view path) {
  return os().files().information(path);
}

OsResult<FileIdentity> file_identity(std::string_view path) {
  auto info = TRY(file_information(path));
  return FileIdentity{info.volume_serial, info.file_index};
}

namespace {

// The final path without the verbatim prefix Windows puts before it.
std::string without_verbatim_prefix(std::string path) {
  if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + path.substr(8);
  if (path.starts_with("\\\\?\\")) return path.substr(4);
  return path;
}

}  // namespace

std::optional<std::string> resolved_path(std::string_view path) {
  std::string current(path);
  std::vector<std::string> below;
  for (;;) {
    if (auto final_path = os().files().final_path(current)) {
      std::string out = without_verbatim_prefix(std::move(*final_path));
      for (auto name = below.rbegin(); name != below.rend(); ++name) out = winpath::join(out, *name);
      return out;
    }
    auto up = winpath::parent(current);
    auto name = winpath::file_name(current);
    if (!up || !name || up->empty()) return std::nullopt;
    below.push_back(std::move(*name));
    current = std::move(*up);
  }
}

}  // namespace quib::paths
