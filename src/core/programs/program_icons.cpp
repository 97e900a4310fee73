// The icon search, in the order that finds the picture the user knows soonest: the stored
// source, the Start Menu shortcut, the program's own executable.
#include "core/programs/program_icons.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <map>
#include <mutex>

#include "base/base64.h"
#include "base/text.h"
#include "base/win_path.h"
#include "core/hash/blake3_hash.h"
#include "core/programs/icon_images.h"
#include "core/trash/file_primitives.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

using Bytes = std::vector<std::byte>;

constexpr std::string_view kCacheFolderName = "iconos-2";
// Twenty hex digits are 80 bits of the hash. Icon and no-icon marker share this length, and
// changing it would leave the files already cached unfound.
constexpr std::size_t kCacheNameDigits = 20;
constexpr std::string_view kNoIconExtension = ".sin-icono";
// Kept in lower case because best_logo lower-cases every file name before it is scored.
constexpr std::string_view kSquarePrefix = "square44x44logo.targetsize-";
constexpr std::string_view kStartMenuPrograms = "Microsoft\\Windows\\Start Menu\\Programs";
constexpr int kStartMenuDepth = 4;

platform::FileSystem& fs() { return os().files(); }

std::string trim_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return std::string(text);
}

// The extension rule of the icon code: exactly `ext` (lower case, any letter case in the name)
// after the last dot, that dot not the name's first character.
bool has_extension(std::string_view name, std::string_view ext) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::equal_ignoring_ascii_case(name.substr(dot + 1), ext);
}

std::string name_of(std::string_view path) { return winpath::file_name(path).value_or(""); }

// Links that stand for another path are refused, but other kinds of reparse point still count as
// plain files.
bool is_plain_file(const platform::FileStat& st) {
  return !st.is_directory() && !st.is_name_surrogate();
}

// The file's bytes when it is at most kMaxIconFileBytes; none otherwise.
std::optional<Bytes> read_small_file(std::string_view path) {
  // Sharing for reading and writing lets the open succeed while another process has the file open
  // for writing, so the size may change during the read below.
  auto handle = fs().open(path, platform::OpenOptions{platform::Access::Read,
                                                      platform::Disposition::OpenExisting,
                                                      platform::Share::ReadWrite});
  if (!handle) return std::nullopt;
  auto size = (*handle)->size();
  if (!size || *size > kMaxIconFileBytes) return std::nullopt;
  Bytes data(static_cast<std::size_t>(*size));
  std::size_t filled = 0;
  while (filled < data.size()) {
    auto n = (*handle)->read(std::span(data).subspan(filled));
    if (!n) return std::nullopt;
    // Zero bytes means the end came sooner than the size promised. The buffer is then cut to what
    // was really read; a file that grew meanwhile is read only up to its first size.
    if (*n == 0) break;
    filled += *n;
  }
  data.resize(filled);
  return data;
}

std::optional<Bytes> extracted_icon(std::string_view path, std::int32_t index) {
  auto handle = os().shell().extract_large_icon(path, index);
  if (!handle) return std::nullopt;
  return icon_to_png(*handle);
}

// A decimal number up to the first '_' or '.', one leading '+' skipped.
std::optional<std::uint32_t> number_until_separator(std::string_view text) {
  // For "48_altform-unplated.png" the digits are "48". Without a separator the whole text is
  // taken.
  const std::size_t end = text.find_first_of("_.");
  std::string_view digits = text.substr(0, end);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole piece must be a number that fits in 32 bits, so "48x" and "99999999999" give none
  // rather than a partial or wrapped value.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Keeps the best-scoring entry of the folder; the first of equal scores wins.
std::optional<std::string> best_logo(std::string_view folder,
                                     const std::function<std::optional<std::int64_t>(
                                         const std::string&)>& score_of) {
  auto listing = fs().list_entries(folder);
  if (!listing) return std::nullopt;
  std::optional<std::string> best;
  std::int64_t best_score = 0;
  for (const auto& entry : listing->entries) {
    // The score is taken from the lower-cased name, but the path returned keeps the spelling of
    // the listing.
    auto score = score_of(text::to_lower(entry.name));
    if (!score) continue;
    // The test for an empty best lets a score of 0 win when nothing better exists, as
    // "logo.scale-0.png" would give.
    if (!best || *score > best_score) {
      best = winpath::join(folder, entry.name);
      best_score = *score;
    }
  }
  return best;
}

std::optional<std::int64_t> square_logo_score(const std::string& n) {
  if (n.size() <= 26 || !n.starts_with(kSquarePrefix) || !n.ends_with(".png")) return std::nullopt;
  if (n.find("contrast") != std::string::npos || n.find("unplated") == std::string::npos) {
    return std::nullopt;
  }
  auto size = number_until_separator(std::string_view(n).substr(kSquarePrefix.size()));
  if (!size || *size < 32 || *size > 256) return std::nullopt;
  // The nearer to 64 pixels the better: 64 scores 1000, 48 scores 984 and 256 scores 808. The
  // bonus of 500 exceeds the largest size penalty, 192, so a lightunplated picture of any accepted
  // size beats the others; at 256 pixels it still has 1308.
  std::int64_t score = 1000 - std::abs(static_cast<std::int64_t>(*size) - 64);
  if (n.find("lightunplated") != std::string::npos) score += 500;
  return score;
}

// Scores the variants of one logo. With prefix "logo", the name "logo.targetsize-48.png" leaves
// "targetsize-48.png" and scores 984. Names that do not continue with a dot right after the
// prefix, such as "logo2.png", do not count.
std::optional<std::int64_t> stem_logo_score(const std::string& n, const std::string& prefix) {
  if (!n.starts_with(prefix + ".")) return std::nullopt;
  const std::string rest = n.substr(prefix.size() + 1);
  if (rest.size() <= 3 || !n.ends_with(".png") || rest.find("contrast") != std::string::npos) {
    return std::nullopt;
  }
  auto target = logo_number_after(rest, "targetsize-");
  if (target && *target >= 32 && *target <= 256) {
    std::int64_t score = 1000 - std::abs(static_cast<std::int64_t>(*target) - 64);
    if (rest.find("unplated") != std::string::npos) score += 300;
    return score;
  }
  auto scale = logo_number_after(rest, "scale-");
  // Scales count by their number, capped at 200, so scale-200 and scale-400 tie and the first one
  // listed wins. The lowest targetsize score is 808, so any accepted target size beats every
  // scale.
  if (scale && *scale <= 400) return std::min<std::int64_t>(*scale, 200);
  return std::nullopt;
}

// Tries the square logos of the folder first, even when the named file exists, then the file
// itself, then its variants. The first file chosen settles the result: if it cannot be read, the
// later steps are not tried.
std::optional<Bytes> store_logo(std::string_view path) {
  auto folder = winpath::parent(path);
  if (folder) {
    if (auto square = best_logo(*folder, square_logo_score)) return read_small_file(*square);
  }
  auto st = fs().stat(path, platform::Follow::NoLinks);
  if (st && is_plain_file(*st)) return read_small_file(path);
  if (!folder) return std::nullopt;
  // Cut at the first dot to reach the name the variants share: "Logo.scale-100.png" gives "logo",
  // which then also finds "logo.scale-200.png". App packages often hold only such variants and not
  // the plain name that is referred to.
  std::string prefix = text::to_lower(winpath::stem(path).value_or(""));
  prefix = prefix.substr(0, prefix.find('.'));
  auto scored = best_logo(*folder, [&prefix](const std::string& n) {
    return stem_logo_score(n, prefix);
  });
  if (scored) return read_small_file(*scored);
  return std::nullopt;
}

std::optional<Bytes> main_executable_icon(std::string_view folder) {
  auto exe = find_main_executable(folder);
  if (!exe) return std::nullopt;
  return extracted_icon(*exe, 0);
}

// Depths 2 and 3 of the folder, links not followed, at most kFolderWalkEntries entries counted:
// the first candidate executable with an icon.
std::optional<Bytes> deep_executable_icon(std::string_view folder, int depth, std::size_t& seen) {
  auto listing = fs().list_entries(folder);
  if (!listing) return std::nullopt;
  for (const auto& entry : listing->entries) {
    // The counter is shared by the whole recursion. Returning here ends only this folder, but each
    // folder above stops in the same way at its next entry.
    if (seen >= kFolderWalkEntries) return std::nullopt;
    const std::string path = winpath::join(folder, entry.name);
    // The search starts at depth 0, so entries directly in the install folder have depth 1. They
    // are neither counted nor tried, because from_install_folder has already looked there; their
    // subfolders are still entered.
    const int entry_depth = depth + 1;
    if (entry_depth >= 2) {
      ++seen;
      if (is_plain_file(entry.stat) && is_main_executable_candidate(path)) {
        if (auto png = extracted_icon(path, 0)) return png;
      }
    }
    if (entry.stat.is_directory() && !entry.stat.is_reparse_point() && entry_depth < 3) {
      if (auto png = deep_executable_icon(path, entry_depth, seen)) return png;
    }
  }
  return std::nullopt;
}

void collect_shortcuts(std::string_view folder, int depth, std::vector<StartMenuShortcut>& out) {
  auto listing = fs().list_entries(folder);
  if (!listing) return;
  for (const auto& entry : listing->entries) {
    const std::string path = winpath::join(folder, entry.name);
    if (entry.stat.is_directory()) {
      // Folders at depths 0 to 3 are listed, four levels in all. Links are not followed, which
      // also keeps the walk from going round in circles.
      if (!entry.stat.is_reparse_point() && depth + 1 < kStartMenuDepth) {
        collect_shortcuts(path, depth + 1, out);
      }
      continue;
    }
    if (!is_plain_file(entry.stat) || !has_extension(entry.name, "lnk")) continue;
    // The name is stored lower-cased and without ".lnk", the form in which from_shortcuts compares
    // it with the program name.
    out.push_back({text::to_lower(winpath::stem(path).value_or("")), path});
  }
}

// A dot is required, so "7.2" and "v1.0.3" are versions but "2024" is not, and a year stays part
// of a program's name.
bool version_word(std::string_view word) {
  if (!word.empty() && (word.front() == 'v' || word.front() == 'V')) word.remove_prefix(1);
  return word.find('.') != std::string_view::npos &&
         std::all_of(word.begin(), word.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// One optional sign, then decimal digits only, within 32 bits.
std::optional<std::int32_t> signed_decimal(std::string_view text) {
  std::string number;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    // std::from_chars accepts a minus but no plus, so the plus is dropped and only the minus is
    // put back. "+5" gives 5 and "-101" gives -101; a number beyond 32 bits gives none.
    if (text.front() == '-') number = "-";
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  number += text;
  std::int32_t value = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  return value;
}

// Passes a found picture through prepare_icon_png and lets "none" through, so searches that return
// raw pictures can be chained without a check at each call.
std::optional<Bytes> accepted(std::optional<Bytes> png) {
  if (!png) return std::nullopt;
  return prepare_icon_png(std::move(*png));
}

std::optional<Bytes> from_shortcuts(ShortcutList& shortcuts, std::string_view program_name) {
  // Loaded at the first program that gets this far and left in the caller's list, so later
  // programs using the same list do not walk the Start Menu again.
  if (!shortcuts) shortcuts = load_start_menu_shortcuts();
  const std::string exact = text::to_lower(text::trim_unicode_whitespace(program_name));
  const std::string cleaned = clean_program_name(program_name);
  // These pointers refer to elements of the shortcut list, which must not change until the
  // function returns.
  std::vector<const StartMenuShortcut*> matches;
  for (const auto& shortcut : *shortcuts) {
    if (clean_program_name(shortcut.name) == cleaned) matches.push_back(&shortcut);
  }
  // Cleaned names may merge different programs: "foo x64" and "foo x86" both become "foo". A
  // cleaned match therefore counts only if all matches carry one and the same full name, as when a
  // shortcut exists both for the user and for everyone.
  const bool unambiguous =
      !matches.empty() && std::all_of(matches.begin(), matches.end(), [&](const auto* m) {
        return m->name == matches.front()->name;
      });
  // A shortcut with exactly the program's name goes first and needs no such agreement. One that
  // yields no icon is passed over for the next.
  for (const auto& shortcut : *shortcuts) {
    if (shortcut.name != exact) continue;
    if (auto png = shell_icon_png(shortcut.path)) return png;
  }
  if (unambiguous) {
    for (const auto* match : matches) {
      if (auto png = shell_icon_png(match->path)) return png;
    }
  }
  return std::nullopt;
}

std::optional<Bytes> from_install_folder(std::string_view install_folder) {
  const std::string folder =
      expand_environment_path(trim_quotes(text::trim_unicode_whitespace(install_folder)));
  // When the main executable yields an icon, whatever prepare_icon_png makes of it is the answer.
  // The deeper walk runs only if there is no such executable or no icon could be extracted from
  // it.
  if (auto exe = find_main_executable(folder)) {
    if (auto png = extracted_icon(*exe, 0)) return prepare_icon_png(std::move(*png));
  }
  const auto parts = winpath::lowercase_components(folder);
  // The deeper walk needs at least three components. "C:\Tools" has two and is skipped, since a
  // folder that near the root may hold many programs; "C:\Tools\App" is walked. Folders under
  // Windows are left out too, as their executables need not belong to the program.
  if (parts.size() <= 2 || parts[1] == "windows") return std::nullopt;
  std::size_t seen = 0;
  return accepted(deep_executable_icon(folder, 0, seen));
}

// What identifies one version of a cache file: its path, its identity and its last write.
struct DataUrlKey {
  std::string path;  // lower-cased
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  std::int64_t modified = 0;
  std::uint64_t size = 0;
  auto operator<=>(const DataUrlKey&) const = default;
};

// The data URLs of the icon files read so far, shared by every program list of the process.
// Bounded: past kMaxDataUrls pictures it starts again empty.
class DataUrlCache {
 public:
  // Returns a copy made under the lock, so the caller's text stays valid even if another thread
  // empties the map right afterwards.
  std::optional<std::string> find(const DataUrlKey& key) {
    std::lock_guard lock(mutex_);
    auto found = urls_.find(key);
    if (found == urls_.end()) return std::nullopt;
    return found->second;
  }
  void keep(const DataUrlKey& key, const std::string& url) {
    std::lock_guard lock(mutex_);
    // Checked before inserting, so the map holds at most kMaxDataUrls entries. A changed icon file
    // gets a new key, and the entry for its former state stays until this clearing.
    if (urls_.size() >= kMaxDataUrls) urls_.clear();
    urls_[key] = url;
  }

 private:
  static constexpr std::size_t kMaxDataUrls = 2048;
  std::mutex mutex_;
  std::map<DataUrlKey, std::string> urls_;
};

DataUrlCache& data_urls() {
  // A function-local static is built once on first use, even when several threads arrive together.
  static DataUrlCache cache;
  return cache;
}

}  // namespace

// The cache folder sits beside the database file; a path without a parent falls back to the
// current folder.
std::string icon_cache_dir(std::string_view db_path) {
  return winpath::join(winpath::parent(db_path).value_or("."), kCacheFolderName);
}

std::string icon_cache_file_name(std::string_view cache_dir, std::string_view program_key) {
  // Hashing turns any key, including one with backslashes or of great length, into a short valid
  // file name. The same key always leads to the same file.
  const std::string hex = hash::to_hex(hash::hash_text(program_key));
  return winpath::join(cache_dir, hex.substr(0, kCacheNameDigits) + ".png");
}

std::string no_icon_file_name(std::string_view cache_dir, std::string_view program_key) {
  const std::string hex = hash::to_hex(hash::hash_text(program_key));
  return winpath::join(cache_dir, hex.substr(0, kCacheNameDigits) + std::string(kNoIconExtension));
}

// A cached picture is returned at once, without comparing the fingerprint, so a found icon stays
// until its file is removed. Otherwise a no-icon marker may end the search, and only then are the
// stored source, the shortcuts and the install folder tried in turn, each one only if those before
// it gave nothing.
std::optional<std::string> resolve_program_icon(std::string_view cache_dir,
                                                std::string_view program_key,
                                                const std::optional<std::string>& icon_source,
                                                const std::optional<std::string>& install_folder,
                                                ShortcutList& shortcuts,
                                                std::string_view program_name,
                                                std::string_view program_fingerprint) {
  const std::string cached = icon_cache_file_name(cache_dir, program_key);
  if (auto st = fs().stat(cached, platform::Follow::NoLinks); st && is_plain_file(*st)) {
    return cached;
  }
  const std::string no_icon = no_icon_file_name(cache_dir, program_key);
  if (auto st = fs().stat(no_icon, platform::Follow::NoLinks); st && is_plain_file(*st)) {
    auto remembered = read_small_file(no_icon);
    // The marker holds the fingerprint the program had when the search failed. If it differs now,
    // or the marker cannot be read, the program is searched again.
    if (remembered &&
        std::string_view(reinterpret_cast<const char*>(remembered->data()), remembered->size()) ==
            program_fingerprint) {
      return std::nullopt;
    }
  }
  std::optional<Bytes> png;
  if (icon_source) {
    png = accepted(icon_from_source(*icon_source));
    // This result and that of from_install_folder have already been through prepare_icon_png, so
    // they are not wrapped in accepted again.
    if (!png) png = icon_near_png_source(*icon_source);
  }
  if (!png) png = accepted(from_shortcuts(shortcuts, program_name));
  if (!png && install_folder) png = from_install_folder(*install_folder);
  if (!png) {
    // Remembered for the next lists; a failed write only means searching again.
    if (trash::create_folder_with_parents(cache_dir)) {
      (void)platform::write_file(fs(), no_icon, program_fingerprint);
    }
    return std::nullopt;
  }
  // If the folder or the file cannot be written, the result is none although a picture was found.
  // No marker is left in that case, so a later call searches again.
  if (!trash::create_folder_with_parents(cache_dir)) return std::nullopt;
  const std::string_view data(reinterpret_cast<const char*>(png->data()), png->size());
  if (!platform::write_file(fs(), cached, data)) return std::nullopt;
  return cached;
}

std::optional<std::string> icon_data_url(std::string_view cache_dir, std::string_view path) {
  auto parent = winpath::parent(path);
  // Only files directly inside the cache folder are served; any other path gives none before the
  // file is touched. Comparing lower-cased components makes letter case irrelevant.
  if (!parent || winpath::lowercase_components(*parent) != winpath::lowercase_components(cache_dir)) {
    return std::nullopt;
  }
  // The converted picture is kept while the file is the same one, unchanged: an overview then
  // costs one look at each icon file instead of a read and an encoding.
  auto info = fs().information(path);
  if (!info) return std::nullopt;
  // The path is lower-cased so that different spellings share one entry. Replacing or rewriting
  // the file changes its index, write time or size, and the old picture is then no longer found.
  const DataUrlKey key{text::to_lower(path), info->volume_serial, info->file_index,
                       info->modified.time_since_epoch().count(), info->size};
  if (auto kept = data_urls().find(key)) return kept;
  auto data = read_small_file(path);
  if (!data) return std::nullopt;
  std::string url = "data:image/png;base64," +
                    base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(data->data()), data->size()));
  data_urls().keep(key, url);
  return url;
}

// Splits "path,index" as stored for icons: "C:\App\a.exe",-3 gives C:\App\a.exe and -3. The index
// is 0 when none is written.
std::optional<std::pair<std::string, std::int32_t>> parse_icon_reference(std::string_view text) {
  const std::string trimmed = text::trim_unicode_whitespace(text);
  std::string_view path_part = trimmed;
  std::int32_t index = 0;
  if (const std::size_t comma = trimmed.rfind(','); comma != std::string::npos) {
    const std::string after = text::trim_unicode_whitespace(std::string_view(trimmed).substr(comma + 1));
    // Only a number after the last comma is an index. In "C:\Foo, Inc\a.exe" the rest is
    // "Inc\a.exe", so the comma stays part of the path.
    if (auto value = signed_decimal(after)) {
      index = *value;
      path_part = std::string_view(trimmed).substr(0, comma);
    }
  }
  // Quotes come off after the index is split away, because they may enclose only the path and so
  // end before the comma.
  const std::string path = trim_quotes(text::trim_unicode_whitespace(path_part));
  if (path.empty()) return std::nullopt;
  return std::pair{expand_environment_path(path), index};
}

std::string expand_environment_path(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  return os().env().expand_strings(text);
}

std::optional<Bytes> icon_from_source(std::string_view source) {
  auto reference = parse_icon_reference(source);
  if (!reference) return std::nullopt;
  const auto& [path, index] = *reference;
  // A PNG is a logo file rather than a holder of icons, so it goes to store_logo and the index is
  // ignored.
  if (has_extension(name_of(path), "png")) return store_logo(path);
  if (auto png = extracted_icon(path, index)) return png;
  // If the wanted icon cannot be had, the file's first one is used instead. With index 0 that was
  // already tried.
  if (index != 0) return extracted_icon(path, 0);
  return std::nullopt;
}

// A second chance for programs whose source is a PNG that gave no usable picture: the main
// executable near it. Sources of other kinds return none here, and so do paths under Windows.
std::optional<Bytes> icon_near_png_source(std::string_view source) {
  auto reference = parse_icon_reference(source);
  if (!reference || !has_extension(name_of(reference->first), "png")) return std::nullopt;
  const auto parts = winpath::lowercase_components(reference->first);
  if (parts.size() >= 2 && parts[1] == "windows") return std::nullopt;
  auto folder = winpath::parent(reference->first);
  // Looks in the picture's own folder and the one above. For "C:\App\Assets\logo.png" these are
  // "C:\App\Assets" and then "C:\App".
  for (int level = 0; level < 2 && folder; ++level) {
    if (auto png = accepted(main_executable_icon(*folder))) return png;
    auto up = winpath::parent(*folder);
    // Stops at a root, where there is no parent or the parent is the folder itself.
    if (!up || *up == *folder) break;
    folder = up;
  }
  return std::nullopt;
}

std::optional<std::string> find_main_executable(std::string_view folder) {
  auto listing = fs().list_entries(folder);
  if (!listing) return std::nullopt;
  std::optional<std::string> best;
  std::uint64_t best_size = 0;
  for (const auto& entry : listing->entries) {
    if (!is_main_executable_candidate(entry.name)) continue;
    // The largest candidate is taken as the main executable. Among equal sizes the last one listed
    // wins, unlike in best_logo.
    if (!best || entry.stat.size >= best_size) {
      best = winpath::join(folder, entry.name);
      best_size = entry.stat.size;
    }
  }
  return best;
}

bool is_main_executable_candidate(std::string_view path) {
  const std::string name = text::to_lower(text::replace_invalid_utf8(name_of(path)));
  if (name.size() <= 3 || !name.ends_with(".exe")) return false;
  static constexpr std::array<std::string_view, 6> kNotMain = {"unins", "uninst", "update",
                                                               "setup", "crash",  "helper"};
  // The words are matched anywhere in the name, so "unins000.exe" and "appupdater.exe" are both
  // ruled out.
  return std::none_of(kNotMain.begin(), kNotMain.end(),
                      [&name](std::string_view word) { return name.find(word) != std::string::npos; });
}

// Removes architecture and version words from the end only, so that a program and its shortcut can
// be compared: "Suite (x64) 7.2" loses "7.2", then "(x64)", and becomes "suite". "Suite 7.2 Pro"
// keeps its number, because "pro" stops the loop.
std::string clean_program_name(std::string_view name) {
  std::vector<std::string> words =
      text::split_unicode_whitespace(text::to_lower(text::trim_unicode_whitespace(name)));
  static constexpr std::array<std::string_view, 7> kDropped = {
      "x64", "x86", "arm64", "64-bit", "32-bit", "version", "versión"};
  // At least one word remains, so a program called just "x64" does not end up with an empty name
  // that would match others.
  while (words.size() > 1) {
    std::string_view last = words.back();
    while (!last.empty() && (last.front() == '(' || last.front() == ')')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == '(' || last.back() == ')')) last.remove_suffix(1);
    if (last.empty()) break;
    if (std::find(kDropped.begin(), kDropped.end(), last) == kDropped.end() && !version_word(last)) {
      break;
    }
    words.pop_back();
  }
  std::string joined;
  for (const auto& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

std::vector<StartMenuShortcut> load_start_menu_shortcuts() {
  std::vector<StartMenuShortcut> out;
  // The user's own Start Menu comes before the shared one, and from_shortcuts tries equal names in
  // this order. An unset variable is skipped.
  for (std::string_view variable : {"APPDATA", "PROGRAMDATA"}) {
    auto value = os().env().variable(variable);
    if (!value) continue;
    collect_shortcuts(winpath::join(*value, kStartMenuPrograms), 0, out);
  }
  return out;
}

std::optional<Bytes> shell_icon_png(std::string_view path) {
  // Joined once per thread and never left: the shell is asked from the threads that map rows.
  thread_local bool com_joined = false;
  if (!com_joined) {
    (void)os().shell().enter_com_apartment(platform::ComApartment::MultiThreaded);
    // Set whatever the result, so each thread asks only once. The join can fail when the thread
    // already belongs to another kind of apartment, and the icon is then requested all the same.
    com_joined = true;
  }
  auto handle = os().shell().file_icon(path);
  if (!handle) return std::nullopt;
  return icon_to_png(*handle);
}

std::optional<std::uint32_t> logo_number_after(std::string_view text, std::string_view marker) {
  // The marker must open the text and be followed by something: "scale-200.png" with "scale-"
  // gives 200, while "scale-" alone gives none.
  if (!text.starts_with(marker) || text.size() == marker.size()) return std::nullopt;
  return number_until_separator(text.substr(marker.size()));
}

}  // namespace quib::programs
