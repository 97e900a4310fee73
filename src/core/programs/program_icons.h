// One small picture per program: found once (the icon source stored with the program, its Start
// Menu shortcuts, its own folder), kept as a PNG in the icon cache "iconos-2" beside the
// database, and handed to the interface as a data URL. Nothing here fails: a picture that cannot
// be found or read is none, and the program is shown without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::programs {

// Files read into memory (a PNG icon source or Store logo, a cache file) larger than this give
// no icon: they come from outside the program.
inline constexpr std::uint64_t kMaxIconFileBytes = 4 * 1024 * 1024;
// How many entries the deeper walk of a program folder looks at.
inline constexpr std::size_t kFolderWalkEntries = 400;

struct StartMenuShortcut {
  std::string name;  // the file name without its extension, lower-cased
  std::string path;
  bool operator==(const StartMenuShortcut&) const = default;
};
// Built at most once per program list, when the first program gets to the shortcut step.
using ShortcutList = std::optional<std::vector<StartMenuShortcut>>;

// The folder of the database joined with "iconos-2" ("." when the path has no folder).
std::string icon_cache_dir(std::string_view db_path);
// <cache>\<first 20 hex digits of BLAKE3 of the key>.png
std::string icon_cache_file_name(std::string_view cache_dir, std::string_view program_key);

// <cache>\<first 20 hex digits of BLAKE3 of the key>.sin-icono: the program's fingerprint when
// its last search found no icon.
std::string no_icon_file_name(std::string_view cache_dir, std::string_view program_key);

// The cached icon of the program, found and written when missing: the cache file's path, or
// none. `shortcuts` is built on first need and kept for the other rows of the list. A search
// that finds nothing is remembered with `program_fingerprint` (no_icon_file_name) and not made
// again while the program's fingerprint stays the same: without it every program list would
// walk the Start Menu and the program's folders again for each program that has no icon.
std::optional<std::string> resolve_program_icon(std::string_view cache_dir,
                                                std::string_view program_key,
                                                const std::optional<std::string>& icon_source,
                                                const std::optional<std::string>& install_folder,
                                                ShortcutList& shortcuts,
                                                std::string_view program_name,
                                                std::string_view program_fingerprint);

// "data:image/png;base64,…" of a file directly inside the cache folder of at most
// kMaxIconFileBytes; none for any other path and on a read failure. The URL is kept for the
// process while the file keeps its identity, last write and size, and is then not read again.
std::optional<std::string> icon_data_url(std::string_view cache_dir, std::string_view path);

// A DisplayIcon text as (path, icon index): ",N" after the last comma is the index when N is a
// signed 32-bit decimal; quotes and white space trimmed, %VARIABLES% expanded; none when empty.
std::optional<std::pair<std::string, std::int32_t>> parse_icon_reference(std::string_view text);
// ExpandEnvironmentStringsW when the text holds a '%' and the expansion is sound, else the text.
std::string expand_environment_path(std::string_view text);

// The PNG bytes of an icon source: a Store logo (the best Square44x44 or scaled sibling of a
// ".png" path) read as it is, else the icon of the file at its index (index 0 as fallback).
std::optional<std::vector<std::byte>> icon_from_source(std::string_view source);
// For a ".png" source that gave nothing usable: the main executable's icon of the logo's
// folder or of its parent, already through prepare_icon_png.
std::optional<std::vector<std::byte>> icon_near_png_source(std::string_view source);

// The largest main-executable candidate directly in the folder (of equal sizes the later one).
std::optional<std::string> find_main_executable(std::string_view folder);
// A ".exe" name of more than 3 characters without unins, uninst, update, setup, crash, helper.
bool is_main_executable_candidate(std::string_view path);
// The name lower-cased without trailing architecture and version words ("Foo 2.1 (x64)" → "foo").
std::string clean_program_name(std::string_view name);
// The ".lnk" files of the roaming and common Start Menu "Programs" folders, down to depth 4.
std::vector<StartMenuShortcut> load_start_menu_shortcuts();
// The PNG of the large icon the shell shows for the file.
std::optional<std::vector<std::byte>> shell_icon_png(std::string_view path);
// The unsigned 32-bit number after `marker` at the start of `text`, up to '_' or '.'.
std::optional<std::uint32_t> logo_number_after(std::string_view text, std::string_view marker);

}  // namespace quib::programs
