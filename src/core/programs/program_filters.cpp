// Shortcut, leftover and recent-installer filters.
#include "core/programs/program_filters.h"

#include "base/text.h"
#include "base/win_path.h"
#include "core/programs/name_words.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

using std::chrono::system_clock;

// The file name without its last extension; a name that begins with its only dot keeps it.
std::string stem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// The name needs a dot after its first character, and what follows the last dot must be msi or exe
// in any letter case. "Setup.MSI" passes, while ".exe" and "setup.exe.part" do not.
bool installer_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!text::valid_utf8(extension) || text::char_count(extension) != 3) return false;
  return text::equal_ignoring_case(extension, "msi") || text::equal_ignoring_case(extension, "exe");
}

// The caller starts at depth 1, so files directly in the folder and in its immediate subfolders
// are seen, nothing deeper. A folder that cannot be listed adds nothing and the walk goes on.
void walk_installers(const std::string& folder, int depth, system_clock::time_point now,
                     std::chrono::seconds max_age, std::vector<RecentInstallerFile>& out) {
  auto listing = os().files().list_entries(folder);
  if (!listing) return;
  for (const auto& entry : listing->entries) {
    const std::string path = winpath::join(folder, entry.name);
    // Tested before the directory check, so linked folders are not entered and linked files are
    // not reported.
    if (entry.stat.is_reparse_point()) continue;
    if (entry.stat.is_directory()) {
      if (depth < 2) walk_installers(path, depth + 1, now, max_age, out);
      continue;
    }
    if (!installer_extension(entry.name)) continue;
    auto stat = os().files().stat(path, platform::Follow::NoLinks);
    if (!stat) continue;
    // A copied file usually keeps its old write time but gets a new creation time, so the later of
    // the two tells when it arrived here.
    const auto time = std::chrono::time_point_cast<system_clock::duration>(
        std::max(stat->created, stat->modified));
    // Dropping times in the future first keeps the age below from being negative.
    if (time > now) continue;
    const auto age = now - time;
    // Both limits are inclusive: a file exactly 8 s old or exactly max_age old is reported.
    if (age < kInstallerSettleTime || age > max_age) continue;
    out.push_back({time, stat->size, path});
  }
}

}  // namespace

bool shortcut_belongs_to_program(const Shortcut& shortcut,
                                 const std::optional<std::string>& folder_prefix,
                                 const std::set<std::string>& program_words) {
  // Only the target is lower-cased here; the prefix must come that way. Its closing backslash
  // keeps "c:\app\" from matching "c:\app2\x.exe".
  if (folder_prefix && text::to_lower(shortcut.target).starts_with(*folder_prefix)) return true;
  if (program_words.empty()) return false;
  const auto name = winpath::file_name(shortcut.path).value_or(shortcut.path);
  for (const auto& word : split_name_words(text::replace_invalid_utf8(stem(name)))) {
    if (program_words.contains(word)) return true;
  }
  return false;
}

bool leftover_candidate_of_program(const LeftoverCandidate& candidate,
                                   std::string_view program_name,
                                   const std::optional<std::string>& folder_key) {
  if (candidate.program && *candidate.program == program_name) return true;
  if (!folder_key) return false;
  // "C:\Apps\Foo\" becomes "c:\apps\foo" before the comparison, so folder_key must be given in
  // that same form.
  std::string_view path = candidate.path;
  while (path.ends_with('\\')) path.remove_suffix(1);
  return text::to_lower(text::replace_invalid_utf8(path)) == *folder_key;
}

std::vector<RecentInstallerFile> recent_installer_files(const std::vector<std::string>& folders,
                                                        system_clock::time_point now,
                                                        std::chrono::seconds max_age) {
  std::vector<RecentInstallerFile> files;
  for (const auto& folder : folders) walk_installers(folder, 1, now, max_age, files);
  return files;
}

}  // namespace quib::programs
