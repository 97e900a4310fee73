// Windows path helpers on UTF-8 text: splitting into prefix, root and names, joining, parents,
// names and extensions, and comparing paths by their lower-cased components.
//
// A path is an optional prefix, an optional root separator and names separated by "\" or "/".
// The prefix is a drive ("C:", an ASCII letter and a colon) or a network share
// ("\\server\share", both names non-empty; written back with backslashes). Other forms
// ("\\?\…", "\\.\…") are read as network shares whose server is "?" or ".", which keeps them
// apart from drive paths. "." names are path syntax and carry no meaning; ".." is kept as a
// name where the original names are kept, and never resolved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace quib::winpath {

inline bool is_separator(char c) { return c == '\\' || c == '/'; }

struct PathParts {
  std::string prefix;  // "C:", "\\server\share" or empty, in the original case
  bool has_root = false;
  // The names in their original case; empty names and "." left out, ".." kept.
  std::vector<std::string> components;
  bool operator==(const PathParts&) const = default;
};

PathParts split(std::string_view path);

// The components that paths are compared by: the prefix and every name except "." and "..",
// each lower-cased with full Unicode lower-casing (root locale; invalid UTF-8 as U+FFFD). The
// root separator is left out. C:\Users\Ana\Fotos → {"c:", "users", "ana", "fotos"}.
std::vector<std::string> lowercase_components(std::string_view path);
// One name lower-cased as above; nothing for "", ".", ".." and a lone separator.
std::optional<std::string> component_to_lowercase(std::string_view component);

// Whether `list` begins with every entry of `prefix`, compared exactly (an empty prefix: true).
bool components_start_with(std::span<const std::string> list, std::span<const std::string> prefix);

// Equal lower-cased components.
bool same_path(std::string_view a, std::string_view b);
// `path` is `folder` or lies below it (by lower-cased components).
bool is_inside(std::string_view path, std::string_view folder);
// `path` lies below `folder` and is not the folder itself.
bool is_strictly_inside(std::string_view path, std::string_view folder);

// `base` and `name` with exactly one backslash between them (separators at the end of `base`
// and the start of `name` are dropped); `name` is appended whole, nested names included.
// An empty base gives the name; an empty name gives the base.
std::string join(std::string_view base, std::string_view name);

// The path without its last name: "C:\Fotos\a.jpg" → "C:\Fotos", "C:\Fotos" → "C:\", "a" → "".
// Nothing for a path without names (a root, a bare prefix, "").
std::optional<std::string> parent(std::string_view path);
// The last name; nothing when there is none or it is "..".
std::optional<std::string> file_name(std::string_view path);
// The text after the last dot of the file name: "a.tar.gz" → "gz", "a." → "". Nothing when the
// name has no dot or its only dot is the first character (".bashrc").
std::optional<std::string> extension(std::string_view path);
// The file name without its extension and dot: "a.tar.gz" → "a.tar", ".bashrc" → ".bashrc".
std::optional<std::string> stem(std::string_view path);

// The drive letter in upper case ('C'), or nothing without a drive prefix.
std::optional<char> drive_letter(std::string_view path);
// A drive or network prefix followed by a root separator: "C:\x" and "\\srv\share\x" are
// absolute; "C:x", "\x" and "x" are not.
bool is_absolute(std::string_view path);
// Whether any name is "..".
bool has_dot_dot(std::string_view path);
// Whether any name of the path's text is "." or ".." (the text as written, nothing resolved).
bool has_dot_component(std::string_view path);

// Whether a name holds a character that no Windows file name may hold: a control character
// U+0000 to U+001F, or one of < > : " | ? *.
bool has_invalid_name_char(std::string_view name);

// A drive path as Win32 reads it before any file system sees it, from the same split as every
// function above: the drive letter in upper case and the names, with "." dropped, ".." taking
// away the name before it (never above the root) and, unless the text starts with \\?\,
// trailing dots and spaces cut from every name (a name left empty disappears). "X:" alone is the
// drive's root.
struct Win32Path {
  char drive = 0;
  std::vector<std::string> names;
  bool operator==(const Win32Path&) const = default;
};
enum class Win32PathError {
  NotADrivePath,  // relative, "C:name", a device path (\\.\…): what no drive lookup finds
  NetworkPath,    // \\server\share\… and \\?\UNC\…
  InvalidName,    // a name with a character of has_invalid_name_char
};
tl::expected<Win32Path, Win32PathError> read_as_win32(std::string_view path);

// Whether read_as_win32 reads the name as another: one that ends in a dot or a space (NTFS holds
// such names, made through \\?\ paths, by WSL or by archive tools).
bool win32_reading_changes(std::string_view name);
// `name` in the drive folder `folder`, spelt so that Win32 reads that very name: `join`, with the
// \\?\ prefix when the folder has it or when Win32 reading would change the name.
std::string join_as_named(std::string_view folder, std::string_view name);
// A \\?\ drive path whose names Win32 reading leaves as they are, in its plain spelling
// ("\\?\C:\x" → "C:\x"), which names the same item; any other path as it stands.
std::string plain_when_same(std::string_view path);

}  // namespace quib::winpath
