// Installer files. The kind is told from markers the Inno Setup and NSIS stubs carry near the
// start of the executable; the name comes from the version resource before the file name, since
// downloads are often renamed ("ChromeSetup (1).exe").
#include "core/programs/installer_files.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/cli_args.h"
#include "base/text.h"
#include "base/win_path.h"
#include "core/drives.h"
#include "core/hash/blake3_hash.h"
#include "core/programs/move_classification.h"
#include "core/programs/store_apps.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

using std::chrono::system_clock;

// Recognises installers, names them and plans their installation. download_folders gives the
// places to search, and newest_installer or list_recent_installers picks files there. For one
// chosen file, plan_install_target gathers the library root, the installed entries and the size
// threshold; plan_installer then checks the first bytes, finds the kind and name, and decides
// between an update, an ordinary installation and one sent to a given folder. The listing and the
// plan share read_head for signatures and installer_name for names. No installer is run here and
// no state is kept between calls.
constexpr std::size_t kKindBytes = 8 * 1024 * 1024;
// Depth counts from 0 at the download folder itself, so Downloads\a\b\c\x.exe is found while a
// folder inside c is not opened.
constexpr int kNewestDepth = 3;
// Bounds how many files list_recent_installers opens, however full the folders are; reaching
// kRecentEntries ends its loop sooner.
constexpr std::size_t kRecentCandidates = 32;
constexpr std::size_t kRecentEntries = 8;
// Its length, 8, is also how many bytes the signature checks read, which covers the two-byte "MZ"
// test of an .exe.
constexpr std::array<unsigned char, 8> kMsiSignature{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Lower case is required: find_whole_word lowers the text it searches but not the word. The order
// has no effect, since installer_display_name cuts at the leftmost match.
constexpr std::array<std::string_view, 4> kInstallerWords{"setup", "installer", "instalador", "install"};
constexpr std::string_view kForbiddenNameChars = "\\/:*?\"<>|";

std::string lower_extension(std::string_view path) {
  return text::ascii_lowercase(winpath::extension(path).value_or(""));
}

bool is_letter_or_digit_before(std::string_view text, std::size_t at) {
  // The character ending right before `at`: step back over UTF-8 continuation bytes.
  std::size_t start = at;
  while (start > 0) {
    --start;
    // For "é", stored as C3 A9, A9 is a continuation byte (A9 & C0 = 80) and C3 is not, so the
    // loop stops on C3 and the whole character is tested.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  return !text::letters_and_digits(text.substr(start, at - start)).empty();
}

bool is_letter_or_digit_at(std::string_view text, std::size_t at) {
  return !text::letters_and_digits(text::take_chars(text.substr(at), 1)).empty();
}

// Reads up to `limit` bytes from the start of the file.
OsResult<std::string> read_head(std::string_view path, std::size_t limit) {
  auto file = TRY(os().files().open(path, platform::OpenOptions{}));
  std::string data(limit, '\0');
  std::size_t got = 0;
  // One read may return fewer bytes than asked for, so reading goes on until the limit or until a
  // read of 0 bytes marks the end of the file.
  while (got < limit) {
    auto n = TRY(file->read(std::as_writable_bytes(std::span(data.data() + got, limit - got))));
    if (n == 0) break;
    got += n;
  }
  // Without this cut a short file would come back padded with zero bytes and pass the callers'
  // length checks.
  data.resize(got);
  return data;
}

bool starts_with_msi_signature(std::string_view head) {
  // The length goes first because memcmp would read eight bytes even from a shorter head.
  return head.size() >= kMsiSignature.size() &&
         std::memcmp(head.data(), kMsiSignature.data(), kMsiSignature.size()) == 0;
}

std::string utf16_value(const std::u16string& units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips the
      // low half, which would otherwise be read again as an unpaired one.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form, so it becomes the replacement
      // character.
      cp = 0xFFFD;
    }
    text::append_utf8(out, cp);
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  // The closing zeros are already gone, so blanks that stood just before them are trimmed too.
  return text::trim_unicode_whitespace(out);
}

// The later of the file's creation and last-write times, as the listing compares them.
struct NewestCandidate {
  platform::FileTime time{};
  std::string path;
};

// Walks depth first and carries one best candidate through the recursion. A folder that cannot be
// listed adds nothing and leaves the earlier find in place.
void newest_in(const std::string& folder, int depth, std::optional<NewestCandidate>& best) {
  auto entries = os().files().list(folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    std::string path = winpath::join(folder, entry.name);
    // Name surrogates such as junctions are not entered, so the walk cannot circle through a link
    // back to a parent folder.
    if (entry.stat.is_directory() && !entry.stat.is_name_surrogate()) {
      if (depth < kNewestDepth) newest_in(path, depth + 1, best);
      continue;
    }
    std::string ext = lower_extension(entry.name);
    if (ext != "exe" && ext != "msi") continue;
    // The last-write time decides. The comparison is strict, so of two files with equal times the
    // first one listed stays.
    if (!best || entry.stat.modified > best->time) best = NewestCandidate{entry.stat.modified, path};
  }
}

}  // namespace

std::string_view installer_kind_name(InstallerKind kind) {
  switch (kind) {
    case InstallerKind::Msi: return "msi";
    case InstallerKind::Inno: return "inno";
    case InstallerKind::Nsis: return "nsis";
    case InstallerKind::Other: return "other";
  }
  return "other";
}

OsResult<InstallerKind> detect_installer_kind(std::string_view path) {
  // An .msi is settled without opening it; plan_installer and downloaded_installer_entry test its
  // signature themselves.
  if (lower_extension(path) == "msi") return InstallerKind::Msi;
  std::string head = TRY(read_head(path, kKindBytes));
  struct Marker {
    std::string_view text;
    InstallerKind kind;
  };
  constexpr std::array<Marker, 4> kMarkers{{{"Inno Setup Setup Data", InstallerKind::Inno},
                                            {"JR.Inno.Setup", InstallerKind::Inno},
                                            {"Nullsoft.NSIS.exehead", InstallerKind::Nsis},
                                            {"NullsoftInst", InstallerKind::Nsis}}};
  // Markers are tried in table order, so a head holding both families counts as Inno. With no
  // marker in the bytes read the kind is Other, for which plan_installer never sets a target
  // folder.
  for (const Marker& marker : kMarkers) {
    if (head.find(marker.text) != std::string::npos) return marker.kind;
  }
  return InstallerKind::Other;
}

std::vector<std::string> installer_version_name(std::string_view path) {
  auto resource = os().shell().version_resource(path);
  if (!resource) return {};
  std::vector<std::string> languages{"040904B0", "040904E4"};
  // Four bytes are needed: u16(0) reads bytes 0 and 1, u16(2) reads bytes 2 and 3.
  if (resource->translation && resource->translation->size() > 3) {
    const auto& t = *resource->translation;
    auto u16 = [&](std::size_t at) {
      return static_cast<unsigned>(static_cast<unsigned char>(t[at])) |
             (static_cast<unsigned>(static_cast<unsigned char>(t[at + 1])) << 8);
    };
    // The bytes 09 04 B0 04 are two little-endian words, 0x0409 and 0x04B0, and give "040904B0". A
    // repeat of a language already in the list does no harm, because the search below stops at the
    // first value found.
    languages.insert(languages.begin(), fmt::format("{:04X}{:04X}", u16(0), u16(2)));
  }
  std::vector<std::string> names;
  // Each key adds at most one name, from the first language with a non-blank value, so ProductName
  // comes before FileDescription whenever both exist.
  for (std::string_view key : {"ProductName", "FileDescription"}) {
    for (const std::string& language : languages) {
      auto value = resource->strings.find(fmt::format("\\StringFileInfo\\{}\\{}", language, key));
      if (value == resource->strings.end()) continue;
      std::string text = utf16_value(value->second);
      if (text.empty()) continue;
      names.push_back(std::move(text));
      break;
    }
  }
  return names;
}

std::optional<std::size_t> find_whole_word(std::string_view text, std::string_view word) {
  // Only ASCII letters change, so byte positions in the lowered copy are valid in the original
  // text as well.
  std::string lower = text::ascii_lowercase(text);
  std::size_t from = 0;
  // An empty word would match at every position, so it skips the loop and gives none.
  while (!word.empty()) {
    std::size_t at = lower.find(word, from);
    if (at == std::string::npos) return std::nullopt;
    std::size_t end = at + word.size();
    bool before = at > 0 && is_letter_or_digit_before(text, at);
    bool after = end < text.size() && is_letter_or_digit_at(text, end);
    if (!before && !after) return at;
    // Searching "setup" in "Setupper Setup" finds 0, rejects it because "p" follows, resumes at 1
    // and returns 9.
    from = at + 1;
  }
  return std::nullopt;
}

bool looks_like_installer_name(std::string_view name) {
  // Plain substrings are enough here, so "ChromeSetup (1)" is accepted even though find_whole_word
  // finds no separate "setup" in it.
  std::string lower = text::to_lower(name);
  return lower.find("setup") != std::string::npos || lower.find("install") != std::string::npos ||
         lower.find("instalador") != std::string::npos;
}

std::string installer_display_name(std::string_view raw) {
  std::string name;
  for (char c : raw) {
    // Forbidden characters are dropped rather than replaced, so "AC/DC" becomes "ACDC".
    if (kForbiddenNameChars.find(c) == std::string_view::npos) name += c;
  }
  std::optional<std::size_t> cut;
  for (std::string_view word : kInstallerWords) {
    auto at = find_whole_word(name, word);
    if (at && (!cut || *at < *cut)) cut = at;
  }
  // Everything from the leftmost installer word on goes. "Setup Wizard" is cut at 0 and ends up
  // empty, which makes installer_name try its next candidate.
  if (cut) name.resize(*cut);
  std::vector<std::string> words = text::split_unicode_whitespace(name);
  // The first word is never taken for a version, so "7-Zip 23.01" loses "23.01" and keeps "7-Zip".
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool digit = !w.empty() && w[0] >= '0' && w[0] <= '9';
    bool version = w.size() >= 2 && (w[0] == 'v' || w[0] == 'V') && w[1] >= '0' && w[1] <= '9';
    if (digit || version) {
      words.resize(i);
      break;
    }
  }
  std::string joined;
  for (const std::string& w : words) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  // White space, "-" and "_" off both ends, in any mix.
  std::string out = joined;
  // "App - Setup" arrives here as "App -": the first pass leaves "App ", the second "App", and the
  // third removes nothing and ends the loop.
  while (true) {
    std::string trimmed = text::trim_unicode_whitespace(out);
    std::string_view view = trimmed;
    while (!view.empty() && (view.front() == '-' || view.front() == '_')) view.remove_prefix(1);
    while (!view.empty() && (view.back() == '-' || view.back() == '_')) view.remove_suffix(1);
    if (view.size() == out.size()) break;
    out = std::string(view);
  }
  return out;
}

std::string installer_name(std::string_view path) {
  // Order is preference: the version resource's names come first and the file stem last.
  std::vector<std::string> candidates = installer_version_name(path);
  auto stem = winpath::stem(path);
  if (stem) candidates.push_back(*stem);
  for (const std::string& candidate : candidates) {
    std::string clean = installer_display_name(candidate);
    if (!clean.empty()) return clean;
  }
  // Reached when cleaning leaves nothing: a "setup.exe" without a version resource is named
  // "setup". The result is empty if the path has no stem.
  return stem.value_or("");
}

std::vector<std::string> download_folders(std::string_view library_root) {
  std::vector<std::string> candidates{winpath::join(library_root, kDownloadsFolderName)};
  if (auto downloads = os().env().known_folder(platform::KnownFolder::Downloads)) {
    candidates.push_back(*downloads);
  }
  std::vector<std::string> folders;
  std::vector<std::string> seen;
  for (const std::string& candidate : candidates) {
    // Resolved paths serve only to spot repeats; the folder is returned as it was spelled. One
    // that cannot be resolved is left out.
    auto canonical = os().files().final_path(candidate);
    if (!canonical) continue;
    bool repeated = std::any_of(seen.begin(), seen.end(),
                                [&](const std::string& s) { return winpath::same_path(s, *canonical); });
    if (repeated) continue;
    seen.push_back(*canonical);
    folders.push_back(candidate);
  }
  return folders;
}

std::optional<std::string> newest_installer(const std::vector<std::string>& folders) {
  std::optional<std::string> winner;
  std::optional<platform::FileTime> winner_time;
  for (const std::string& folder : folders) {
    std::optional<NewestCandidate> best;
    newest_in(folder, 0, best);
    if (!best) continue;
    // The time is read again with links followed, so folders are compared by the linked file's
    // time and not by the link's own.
    auto stat = os().files().stat(best->path, platform::Follow::Links);
    std::optional<platform::FileTime> time;
    if (stat) time = stat->modified;
    // A later folder's winner wins ties; one whose time cannot be read is older than any.
    bool later = !winner || (!time && !winner_time) ||
                 (time && (!winner_time || *time >= *winner_time));
    if (later) {
      winner = best->path;
      winner_time = time;
    }
  }
  return winner;
}

std::optional<DownloadedInstaller> downloaded_installer_entry(const RecentInstallerFile& candidate) {
  auto head = read_head(candidate.path, kMsiSignature.size());
  // A file that cannot be read or has fewer than eight bytes is not listed.
  if (!head || head->size() < kMsiSignature.size()) return std::nullopt;
  if (lower_extension(candidate.path) == "msi") {
    if (!starts_with_msi_signature(*head)) return std::nullopt;
  } else {
    if (!head->starts_with("MZ")) return std::nullopt;
    auto stem = winpath::stem(candidate.path);
    if (!stem || !text::valid_utf8(*stem)) return std::nullopt;
    bool looks = looks_like_installer_name(*stem);
    // The version resource is read only when the file name gives no hint, which spares that work
    // for most typical names such as "FooSetup.exe".
    if (!looks) {
      for (const std::string& name : installer_version_name(candidate.path)) {
        looks = looks || looks_like_installer_name(name);
      }
    }
    if (!looks) return std::nullopt;
  }
  auto since_epoch = candidate.time.time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // The id changes when the time or size does, so install_run_task no longer finds an id taken
  // from an earlier state of the file. Lowering the path makes its letter case irrelevant.
  std::string identity =
      fmt::format("{}:{}:{}", text::to_lower(candidate.path), nanos, candidate.size);
  return DownloadedInstaller{hash::to_hex(hash::hash_text(identity)), candidate.path,
                             installer_name(candidate.path)};
}

std::vector<DownloadedInstaller> list_recent_installers(const std::vector<std::string>& folders,
                                                        std::chrono::seconds max_age) {
  auto now = os().clock().now();
  std::vector<RecentInstallerFile> files = recent_installer_files(folders, now, max_age);
  // Sorting comes before the limits below, so the files they cut off are the oldest.
  std::stable_sort(files.begin(), files.end(),
                   [](const RecentInstallerFile& a, const RecentInstallerFile& b) { return a.time > b.time; });
  std::vector<DownloadedInstaller> entries;
  for (std::size_t i = 0; i < files.size() && i < kRecentCandidates; ++i) {
    if (auto entry = downloaded_installer_entry(files[i])) entries.push_back(std::move(*entry));
    if (entries.size() == kRecentEntries) break;
  }
  return entries;
}

Result<InstallPlan, std::string> plan_installer(std::string_view path,
                                                const std::vector<UninstallEntry>& installed,
                                                std::string_view applications_folder,
                                                std::uint64_t big_installer_bytes) {
  std::string ext = lower_extension(path);
  std::string file_name = winpath::file_name(path).value_or("");
  if (ext != "exe" && ext != "msi") return fail(fmt::format(fmt::runtime(kNotAnInstaller), file_name));
  auto stat = os().files().stat(path, platform::Follow::Links);
  // Links are followed, so the size kept in the plan is that of the real file.
  if (!stat || stat->is_directory()) return fail(std::string(kInstallerMissing));
  // Only a real installer is run: a renamed document or script with an installer's extension
  // would be handed to the shell or to msiexec.
  auto head = read_head(path, kMsiSignature.size());
  if (!head) return fail(fmt::format(fmt::runtime(kInstallerUnreadable), head.error().text()));
  bool signed_right = ext == "msi" ? starts_with_msi_signature(*head) : head->starts_with("MZ");
  if (!signed_right) return fail(fmt::format(fmt::runtime(kNotAnInstaller), file_name));
  auto kind = detect_installer_kind(path);
  if (!kind) return fail(fmt::format(fmt::runtime(kInstallerUnreadable), kind.error().text()));
  InstallPlan plan;
  plan.file = std::string(path);
  plan.name = installer_name(path);
  plan.kind = *kind;
  plan.bytes = stat->size;
  std::string lower_name = text::to_lower(plan.name);
  // Names under three characters are not compared: "Go" would otherwise match "Google Chrome" and
  // turn a new installation into an update.
  if (text::char_count(lower_name) >= 3) {
    for (const UninstallEntry& entry : installed) {
      if (!entry.display_name) continue;
      std::string display = text::to_lower(*entry.display_name);
      if (text::char_count(display) < 3) continue;
      // Either name may hold the other: "firefox" lies inside "mozilla firefox", and an installed
      // "vlc" inside "vlc media player". The first match in the list wins.
      if (display.find(lower_name) != std::string::npos || lower_name.find(display) != std::string::npos) {
        plan.update_of = *entry.display_name;
        break;
      }
    }
  }
  // An update stays where the program already is, and Other has no known folder argument, so
  // neither gets a target. A size equal to the threshold counts as big.
  if (plan.bytes >= big_installer_bytes && plan.kind != InstallerKind::Other && !plan.update_of) {
    plan.target = install_target_folder(applications_folder, plan.name);
    if (!plan.target) {
      return fail(fmt::format(fmt::runtime(kInvalidPath), winpath::join(applications_folder, plan.name)));
    }
  }
  return plan;
}

std::optional<std::string> install_target_folder(std::string_view applications,
                                                 std::string_view name) {
  // Finding no character other than dots and blanks also covers the empty name, so one test is
  // enough.
  if (name.find_first_not_of(". ") == std::string_view::npos) return std::nullopt;
  std::string target = winpath::join(applications, name);
  if (!validate_cli_folder(target)) return std::nullopt;
  return target;
}

std::vector<UninstallEntry> installed_entries() {
  std::vector<UninstallEntry> entries = scan_uninstall_registry(CurrentUserKey::Included);
  StoreApps store = list_store_apps_in_thread();
  // Registry entries stay ahead of Store ones, which matters because plan_installer takes the
  // first name that matches.
  entries.insert(entries.end(), store.entries.begin(), store.entries.end());
  return entries;
}

Result<InstallPlan, std::string> plan_install_target(db::Database& db, std::string_view path) {
  auto root = settings::library_root(db, core::all_drives());
  if (!root) return fail(root.error().text());
  // The stored number is multiplied by the setting's unit, since plan_installer compares bytes.
  std::uint64_t big = settings::read_size_setting(db, settings::kBigInstallerThreshold) *
                      settings::kBigInstallerThreshold.unit;
  return plan_installer(path, installed_entries(), winpath::join(*root, "Aplicaciones"), big);
}

}  // namespace quib::programs
