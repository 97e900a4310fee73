// Windows path helpers. Every function works on one parse of the text, which keeps the names
// as views into the original so that parent() can return the original spelling.
#include "base/win_path.h"

#include "base/text.h"

namespace quib::winpath {
namespace {

// Network also covers the "\\?\" and "\\.\" forms that parse() reads as a server and share.
enum class PrefixKind { None, Disk, Network };

// The result of one parse. `names` points into the parsed text, so that text must outlive it;
// `prefix` is a copy because its separators may have been rewritten.
struct Parsed {
  PrefixKind kind = PrefixKind::None;
  std::string prefix;          // with backslashes
  std::size_t prefix_end = 0;  // bytes of the original text the prefix takes
  // Whether a separator directly follows the prefix, which tells "C:\a" from "C:a".
  bool has_root = false;
  std::vector<std::string_view> names;  // every non-empty name, "." and ".." included
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The name that starts at `pos` (up to the next separator or the end).
std::string_view name_at(std::string_view text, std::size_t pos) {
  // `pos` may equal the text's size, which gives an empty name, but must not exceed it.
  std::size_t end = pos;
  while (end < text.size() && !is_separator(text[end])) ++end;
  return text.substr(pos, end - pos);
}

// Settles the prefix first, then the root, then collects names from the rest. It accepts any text:
// what fits no prefix form is read as plain names.
Parsed parse(std::string_view text) {
  Parsed p;
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
    p.kind = PrefixKind::Disk;
    p.prefix = std::string(text.substr(0, 2));
    p.prefix_end = 2;
  } else if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    const std::string_view server = name_at(text, 2);
    // Past the two separators, the server and one more separator: "\\srv\share" gives 6, and the
    // prefix ends at 11.
    const std::size_t share_start = 2 + server.size() + 1;
    // "\\srv" has 5 bytes and a share start of 6, so this bound keeps name_at within the text.
    // Without a share there is no prefix, and "srv" becomes an ordinary name below a root.
    if (!server.empty() && share_start <= text.size()) {
      const std::string_view share = name_at(text, share_start);
      if (!share.empty()) {
        p.kind = PrefixKind::Network;
        p.prefix = "\\\\" + std::string(server) + "\\" + std::string(share);
        p.prefix_end = share_start + share.size();
      }
    }
  }
  std::size_t pos = p.prefix_end;
  // Must be read before the loop below skips the separators; repeated ones leave no empty names.
  p.has_root = pos < text.size() && is_separator(text[pos]);
  while (pos < text.size()) {
    if (is_separator(text[pos])) {
      ++pos;
      continue;
    }
    const std::string_view name = name_at(text, pos);
    p.names.push_back(name);
    pos += name.size();
  }
  return p;
}

// The names that mean something: all but ".".
std::vector<std::string_view> real_names(const Parsed& p) {
  std::vector<std::string_view> out;
  for (std::string_view name : p.names) {
    if (name != ".") out.push_back(name);
  }
  return out;
}

// Splits a file name at its last dot the way extension() and stem() describe.
struct DotSplit {
  std::string stem;
  std::optional<std::string> extension;
};

// Works on the file name, so a dot in a folder name has no effect: "C:\a.b\c" has the stem "c" and
// no extension.
std::optional<DotSplit> split_at_dot(std::string_view path) {
  auto name = file_name(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  // No dot and a sole leading dot mean no extension at all, which differs from the empty extension
  // of "a.".
  if (dot == std::string::npos || dot == 0) return DotSplit{*name, std::nullopt};
  return DotSplit{name->substr(0, dot), name->substr(dot + 1)};
}

}  // namespace

PathParts split(std::string_view path) {
  const Parsed p = parse(path);
  PathParts parts{p.prefix, p.has_root, {}};
  for (std::string_view name : real_names(p)) parts.components.emplace_back(name);
  return parts;
}

// The prefix is a single entry, so a share never matches as separate names. As the root is not
// recorded, "C:a" and "C:\a" give equal lists. ".." is dropped without resolving: "C:\a\..\b"
// gives "c:", "a", "b".
std::vector<std::string> lowercase_components(std::string_view path) {
  const Parsed p = parse(path);
  std::vector<std::string> out;
  out.reserve(p.names.size() + 1);
  if (p.kind != PrefixKind::None) out.push_back(text::to_lower(p.prefix));
  for (std::string_view name : p.names) {
    if (auto lower = component_to_lowercase(name)) out.push_back(std::move(*lower));
  }
  return out;
}

std::optional<std::string> component_to_lowercase(std::string_view component) {
  if (component.empty() || component == "." || component == ".." ||
      (component.size() == 1 && is_separator(component[0]))) {
    return std::nullopt;
  }
  return text::to_lower(component);
}

// Whole entries are compared, so "C:\Foto" is no prefix of "C:\Fotos", as it would be by
// characters. Case is not folded here; the path comparisons pass lists already lower-cased.
bool components_start_with(std::span<const std::string> list, std::span<const std::string> prefix) {
  if (list.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (list[i] != prefix[i]) return false;
  }
  return true;
}

bool same_path(std::string_view a, std::string_view b) {
  return lowercase_components(a) == lowercase_components(b);
}

// A folder without components, such as "", contains every path.
bool is_inside(std::string_view path, std::string_view folder) {
  return components_start_with(lowercase_components(path), lowercase_components(folder));
}

bool is_strictly_inside(std::string_view path, std::string_view folder) {
  const auto path_components = lowercase_components(path);
  const auto folder_components = lowercase_components(folder);
  // With the folder's list as a prefix, a longer path list means at least one name below it.
  return path_components.size() > folder_components.size() &&
         components_start_with(path_components, folder_components);
}

// Trimming both sides means a root at the start of `name` is lost: "C:\a" and "\b" give "C:\a\b".
// A base of separators alone shrinks to nothing, and the added backslash restores its root.
std::string join(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (name.empty()) return std::string(base);
  std::size_t base_end = base.size();
  while (base_end > 0 && is_separator(base[base_end - 1])) --base_end;
  std::size_t name_start = 0;
  while (name_start < name.size() && is_separator(name[name_start])) ++name_start;
  std::string out(base.substr(0, base_end));
  out += '\\';
  out += name.substr(name_start);
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  const Parsed p = parse(path);
  const auto names = real_names(p);
  if (names.empty()) return std::nullopt;
  // What is left is the prefix and one root separator: "C:\Fotos" keeps 2 + 1 bytes, "C:a" keeps
  // "C:".
  if (names.size() == 1) return std::string(path.substr(0, p.prefix_end + (p.has_root ? 1 : 0)));
  const std::string_view previous = names[names.size() - 2];
  // `previous` is a view into `path`, so the pointer difference is its offset. In
  // "C:\Fotos\.\a.jpg" it is 3, plus 5 for the name: the cut at 8 also drops the ".".
  const auto end = static_cast<std::size_t>(previous.data() - path.data()) + previous.size();
  return std::string(path.substr(0, end));
}

std::optional<std::string> file_name(std::string_view path) {
  // The names remain usable after the temporary parse is gone, since they view `path`.
  const auto names = real_names(parse(path));
  if (names.empty() || names.back() == "..") return std::nullopt;
  return std::string(names.back());
}

std::optional<std::string> extension(std::string_view path) {
  auto parts = split_at_dot(path);
  if (!parts) return std::nullopt;
  return std::move(parts->extension);
}

std::optional<std::string> stem(std::string_view path) {
  auto parts = split_at_dot(path);
  if (!parts) return std::nullopt;
  return std::move(parts->stem);
}

std::optional<char> drive_letter(std::string_view path) {
  const Parsed p = parse(path);
  if (p.kind != PrefixKind::Disk) return std::nullopt;
  // parse() accepts a drive prefix with an ASCII letter alone, so this shift of case is enough.
  const char c = p.prefix[0];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_absolute(std::string_view path) {
  const Parsed p = parse(path);
  return p.kind != PrefixKind::None && p.has_root;
}

bool has_dot_dot(std::string_view path) {
  for (std::string_view name : parse(path).names) {
    if (name == "..") return true;
  }
  return false;
}

// Scans the raw text instead of using parse(), so the parts of a network prefix count too: "\\.\x"
// gives true, although its "." is a server to parse().
bool has_dot_component(std::string_view path) {
  std::size_t start = 0;
  // The bound includes the size, where the last piece may be empty; `end + 1` then passes it and
  // ends the loop.
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string_view name = path.substr(start, end - start);
    if (name == "." || name == "..") return true;
    start = end + 1;
  }
  return false;
}

bool has_invalid_name_char(std::string_view name) {
  for (char c : name) {
    // Compared as unsigned, because bytes of non-ASCII UTF-8 may be negative as char and would
    // pass for control characters.
    if (static_cast<unsigned char>(c) < 0x20) return true;
    switch (c) {
      case '<':
      case '>':
      case ':':
      case '"':
      case '|':
      case '?':
      case '*':
        return true;
      default:
        break;
    }
  }
  return false;
}

tl::expected<Win32Path, Win32PathError> read_as_win32(std::string_view path) {
  // \\?\ hands the rest to the file system as it stands: no name is trimmed.
  const bool verbatim = path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) &&
                        path[2] == '?' && is_separator(path[3]);
  // Handled before the plain two-separator test, which this form would also meet. With its four
  // bytes gone, parse() sees the drive.
  if (verbatim) {
    path.remove_prefix(4);
    // This is a share in its verbatim spelling; parse() would find no drive in it and the error
    // would be NotADrivePath.
    if (path.size() >= 4 && (path.substr(0, 4) == "UNC\\" || path.substr(0, 4) == "UNC/")) {
      return tl::make_unexpected(Win32PathError::NetworkPath);
    }
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.size() >= 3 && path[2] == '.')
      return tl::make_unexpected(Win32PathError::NotADrivePath);
    return tl::make_unexpected(Win32PathError::NetworkPath);
  }
  const Parsed p = parse(path);
  if (p.kind != PrefixKind::Disk) return tl::make_unexpected(Win32PathError::NotADrivePath);
  // "C:name" counts from the drive's current folder, which the program never relies on.
  if (!p.has_root && !p.names.empty()) return tl::make_unexpected(Win32PathError::NotADrivePath);
  Win32Path out;
  // Always has a value here, since the prefix was just found to be a drive.
  out.drive = *drive_letter(path);
  for (std::string_view name : p.names) {
    if (name == ".") continue;
    // Tested before the trimming below, which would eat both dots. At the root there is nothing to
    // take away: "C:\a\..\..\b" gives just "b". This holds for verbatim paths as well.
    if (name == "..") {
      if (!out.names.empty()) out.names.pop_back();
      continue;
    }
    if (!verbatim) {
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
      // "a. ." is cut to "a", while "..." is cut to nothing and disappears.
      if (name.empty()) continue;
    }
    // Checked as each name is met, so a later ".." does not rescue a bad one: "C:\a?\..\b" is
    // InvalidName.
    if (has_invalid_name_char(name)) return tl::make_unexpected(Win32PathError::InvalidName);
    out.names.emplace_back(name);
  }
  return out;
}

}  // namespace quib::winpath

namespace quib::winpath {
namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";

// The separators may be slashes, but the third byte must be "?".
bool has_verbatim_prefix(std::string_view path) {
  return path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '?' &&
         is_separator(path[3]);
}

// "X:" followed by a separator or nothing.
bool is_drive_path(std::string_view path) {
  // Narrower than the drive prefix of parse(): "C:name" is refused, as it depends on a current
  // folder.
  const bool letter =
      !path.empty() && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return letter && path.size() >= 2 && path[1] == ':' &&
         (path.size() == 2 || is_separator(path[2]));
}

}  // namespace

// The last character decides, since trimming stops at the first one that is neither dot nor space.
// "." and ".." are excluded as path syntax.
bool win32_reading_changes(std::string_view name) {
  return !name.empty() && (name.back() == '.' || name.back() == ' ') && name != "." && name != "..";
}

std::string join_as_named(std::string_view folder, std::string_view name) {
  std::string joined = join(folder, name);
  // A folder that has the prefix already passes it on through join(). Otherwise it is added when
  // needed: "a." in "C:\x" gives "\\?\C:\x\a.", while "a" gives "C:\x\a".
  if (has_verbatim_prefix(folder) || !is_drive_path(folder) || !win32_reading_changes(name)) {
    return joined;
  }
  return std::string(kVerbatimPrefix) + joined;
}

std::string plain_when_same(std::string_view path) {
  // The prefix test comes first and guarantees the four bytes that substr skips.
  if (!has_verbatim_prefix(path) || !is_drive_path(path.substr(4))) return std::string(path);
  // Skips four bytes of prefix and two of drive.
  std::string_view rest = path.substr(6);
  while (!rest.empty()) {
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view name = rest.substr(0, end);
    // One such name keeps the whole path verbatim, because the plain spelling would lead
    // elsewhere: "\\?\C:\a.\b" would be read as "C:\a\b". The empty name after a trailing
    // separator passes and ends the loop.
    if (name == "." || name == ".." || win32_reading_changes(name)) return std::string(path);
    rest.remove_prefix(end);
  }
  return std::string(path.substr(4));
}

}  // namespace quib::winpath
