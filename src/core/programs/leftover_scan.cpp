// The leftover scan: one listing per root, then tests against the installed set held in memory.
#include "core/programs/leftover_scan.h"

#include <algorithm>
#include <array>
#include <span>

#include "base/text.h"
#include "base/win_path.h"
#include "core/programs/leftovers.h"
#include "core/programs/system_folder_names.h"
#include "core/programs/name_words.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

std::string_view without_trailing_backslashes(std::string_view path) {
  while (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  return path;
}

// The path as compared with the set's lower-cased paths.
std::string key_of(std::string_view path) {
  // Callers compare these keys with plain string equality or prefix tests, so trailing
  // backslashes, invalid UTF-8 and case are all settled here first. `C:\Apps\Foo\` and
  // `c:\apps\foo` both give `c:\apps\foo`.
  return text::to_lower(text::replace_invalid_utf8(without_trailing_backslashes(path)));
}

bool parent_is_one_of(std::string_view path, std::span<const std::string> roots) {
  auto parent = winpath::parent(path);
  if (!parent) return false;
  return std::any_of(roots.begin(), roots.end(),
                     [&](const std::string& root) { return same_path(*parent, root); });
}

// The folder name reduced to a-z and 0-9.
std::string ascii_compact(std::string_view lower_name) {
  // Expects lower-cased input, because a capital would be dropped like punctuation. `7-zip 24`
  // becomes `7zip24`, and accented letters disappear.
  std::string out;
  for (char c : lower_name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// The significant words of the program's name, publisher and folder name.
std::vector<std::string> program_words(const UninstalledProgram& program) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view text) {
    const std::vector<std::string> words = split_name_words(text::to_lower(text));
    // The span is a cursor into `words`: each call moves it past the word returned, which ends the
    // loop, so `words` has to outlive it.
    std::span<const std::string> rest = words;
    while (auto word = next_significant_word(rest)) out.emplace_back(*word);
  };
  add(program.name);
  if (program.publisher) add(*program.publisher);
  if (program.folder) {
    if (auto last = winpath::file_name(without_trailing_backslashes(*program.folder))) add(*last);
  }
  return out;
}

// Tries the strongest evidence first: the recorded install folder itself, then a shared whole
// word, then the joined name, then a word that begins the folder name.
bool program_matches(const UninstalledProgram& program, const std::string& key,
                     const std::vector<std::string>& folder_words,
                     const std::string& folder_compact) {
  if (program.folder && key_of(*program.folder) == key) return true;
  const std::vector<std::string> words = program_words(program);
  for (const std::string& word : words) {
    if (std::find(folder_words.begin(), folder_words.end(), word) != folder_words.end()) {
      return true;
    }
  }
  const std::vector<std::string> name_words = split_name_words(text::to_lower(program.name));
  const std::string compact = join_significant_words(name_words);
  // `folder_compact` holds just a-z and 0-9, so a joined name with any other character cannot be
  // equal to it.
  if (compact.size() >= 5 && compact == folder_compact) return true;
  for (const std::string& word : words) {
    // Catches names written without separators: `photon` (6 characters) matches `photoncache`,
    // while `acme` (4) does not match `acmesuite`. The minimum keeps short words from claiming
    // unrelated folders.
    if (text::char_count(word) >= 5 && folder_compact.starts_with(word)) return true;
  }
  return false;
}

}  // namespace

// Errs towards reporting a match, since a match keeps the folder out of the leftovers. Equal words
// match at any length, partial ones need five characters.
bool folder_words_installed(const InstalledSet& set, std::string_view folder_name) {
  for (const std::string& word : split_name_words(text::to_lower(folder_name))) {
    // A stop word ("de", "data", "tools") says nothing about whose folder this is: shared with
    // an installed name it would hide the leftover of every program whose name holds it.
    if (is_name_stop_word(word)) continue;
    if (set.words.contains(word)) return true;
    if (text::char_count(word) < 5) continue;
    for (const std::string& installed : set.words) {
      // Containment is tested both ways: folder word `notes` is found in installed `supernotes`,
      // and installed `photon` in folder word `photoncache`. The length check on the installed
      // word stops `git` from matching `digital`.
      if (installed.find(word) != std::string::npos) return true;
      if (text::char_count(installed) >= 5 && word.find(installed) != std::string::npos) {
        return true;
      }
    }
  }
  return false;
}

bool compact_name_installed(const InstalledSet& set, std::string_view path) {
  const std::string key = key_of(path);
  const std::string prefix = key + "\\";
  for (const std::string& folder : set.program_folders) {
    // A folder that merely contains a program's folder counts as installed too. The backslash in
    // the prefix keeps `c:\apps\foo` from matching `c:\apps\foobar`.
    if (folder == key || folder.starts_with(prefix)) return true;
  }
  const std::string name = winpath::file_name(without_trailing_backslashes(path)).value_or("");
  const std::string compact = compact_name(name);
  return text::char_count(compact) >= 4 && set.compact_names.contains(compact);
}

bool contains_in_use_path(const InstalledSet& set, std::string_view path) {
  const std::string prefix = key_of(path) + "\\";
  return std::any_of(set.running_paths.begin(), set.running_paths.end(),
                     [&](const std::string& running) { return running.starts_with(prefix); });
}

// The name and parent tests need no disk access, so they come before the two stats. A path that
// cannot be read is rejected rather than reported.
bool is_leftover_candidate(const InstalledSet& set, std::string_view path) {
  auto name = winpath::file_name(path);
  if (!name || name->empty()) return false;
  if (!parent_is_one_of(path, set.search_roots)) return false;
  const std::string lower = text::to_lower(*name);
  if (is_system_folder_name(lower)) return false;
  // The folder's own entry is examined without following links, so a junction left where a folder
  // was moved is not taken for a leftover.
  auto own = os().files().stat(path, platform::Follow::NoLinks);
  if (!own || own->is_reparse_point()) return false;
  auto followed = os().files().stat(path, platform::Follow::Links);
  if (!followed || !followed->is_directory()) return false;
  return !folder_words_installed(set, *name) && !compact_name_installed(set, path) &&
         !contains_in_use_path(set, path);
}

std::optional<std::string> footprint_owner(const InstalledSet& set, std::string_view path) {
  const std::string key = key_of(path);
  for (const auto& [folder, program] : set.uninstalled_footprints) {
    if (folder == key) return program;
  }
  return std::nullopt;
}

// The first match in the set's order wins. The pointer refers into `set.uninstalled_programs`, so
// it must not outlive the set or a change to that vector.
const UninstalledProgram* match_leftover_program(const InstalledSet& set, std::string_view path) {
  auto name = winpath::file_name(without_trailing_backslashes(path));
  if (!name || name->empty()) return nullptr;
  const std::string lower = text::to_lower(*name);
  const std::vector<std::string> folder_words = split_name_words(lower);
  const std::string folder_compact = ascii_compact(lower);
  const std::string key = key_of(path);
  for (const UninstalledProgram& program : set.uninstalled_programs) {
    if (program_matches(program, key, folder_words, folder_compact)) return &program;
  }
  return nullptr;
}

std::vector<LeftoverCandidate> scan_leftovers(const InstalledSet& set) {
  std::vector<LeftoverCandidate> out;
  for (const std::string& root : set.search_roots) {
    auto listing = os().files().list_entries(root);
    // A root that cannot be listed is skipped, and the other roots are still scanned.
    if (!listing) continue;
    for (const platform::DirEntry& entry : listing->entries) {
      const std::string path = winpath::join(root, entry.name);
      if (!is_leftover_candidate(set, path)) continue;
      LeftoverCandidate candidate;
      candidate.path = path;
      // A recorded footprint names the owner by exact path, so it goes before the guess from
      // names.
      if (auto owner = footprint_owner(set, path)) {
        candidate.program = std::move(owner);
      } else if (const UninstalledProgram* program = match_leftover_program(set, path)) {
        candidate.program = program->name;
      }
      // Depends solely on an owner having been found; a folder without one is still listed, with
      // the flag false.
      candidate.safe = candidate.program.has_value();
      candidate.bytes = measure_folder_bytes(path);
      candidate.needs_admin = parent_is_one_of(path, set.program_roots);
      out.push_back(std::move(candidate));
    }
  }
  // Largest first; folders of equal size keep the order of the roots and their listings.
  std::stable_sort(out.begin(), out.end(), [](const LeftoverCandidate& a, const LeftoverCandidate& b) {
    return a.bytes > b.bytes;
  });
  return out;
}

// Walks with an explicit stack, so deep trees do not use up the call stack. A folder that cannot
// be listed adds nothing, so the total may be too low.
std::uint64_t measure_folder_bytes(std::string_view path) {
  std::uint64_t total = 0;
  std::vector<std::string> pending{std::string(path)};
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    auto listing = os().files().list_entries(folder);
    if (!listing) continue;
    for (const platform::DirEntry& entry : listing->entries) {
      // Following links could count files stored elsewhere or loop forever through a junction to a
      // parent folder.
      if (entry.stat.is_reparse_point()) continue;
      if (entry.stat.is_directory()) {
        pending.push_back(winpath::join(folder, entry.name));
      } else {
        total += entry.stat.size;
      }
    }
  }
  return total;
}

}  // namespace quib::programs
