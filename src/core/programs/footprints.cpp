// The footprint review.
#include "core/programs/footprints.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/paths/app_folders.h"
#include "core/paths/guard.h"
#include "core/programs/uninstall_registry.h"
#include "core/programs/name_words.h"
#include "core/programs/program_records.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

using std::chrono::system_clock;
using platform::KnownFolder;

// Holds the time of the last review. It is written in the same transaction as the inventory, so
// the two describe the same moment.
constexpr std::string_view kReviewedKey = "huellas_revisadas";
constexpr std::string_view kProfileListKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
// Programs first seen longer ago than this get no footprints from the review.
constexpr std::chrono::seconds kCandidateAge{604'800};
// How much younger than a program's first sighting its folder may be and still be its own.
constexpr std::chrono::seconds kInstallWindow{7'200};

// A program that may own a new folder: installed, visible and recently first seen. `seen` is the
// parsed visto_en, the reference for both the install window and the last-review test.
struct Candidate {
  std::string key;
  std::string name;
  std::optional<std::string> publisher;
  system_clock::time_point seen;
};

std::vector<std::string> long_significant_words(std::string_view text) {
  const auto words = split_name_words(text);
  std::vector<std::string> kept;
  // `rest` is a view into `words` that the loop uses up, so `words` has to outlive it.
  std::span<const std::string> rest = words;
  while (auto word = next_long_significant_word(rest)) kept.emplace_back(*word);
  return kept;
}

// Only the upper side is bounded. For a program seen at 12:00, a folder created at 14:00 passes
// and one at 14:01 does not, while one created at 09:00 passes, since the program may be noticed
// well after its installation.
bool within_install_window(system_clock::time_point created, system_clock::time_point seen) {
  return created <= seen + kInstallWindow;
}

// Gives nothing when the file information can't be read; scan_program_footprints then treats the
// folder as outside the install window.
std::optional<system_clock::time_point> creation_time(std::string_view folder) {
  auto info = os().files().information(folder);
  if (!info) return std::nullopt;
  return std::chrono::time_point_cast<system_clock::duration>(info->created);
}

db::SqlResult<std::vector<Candidate>> read_candidates(db::Database& db,
                                                      system_clock::time_point now) {
  auto stmt = TRY(db.prepare(
      "SELECT clave, nombre, editor, visto_en FROM programas\n"
      "         WHERE desinstalado_en IS NULL AND visible = 1 AND visto_en >= ?1"));
  // The cutoff is compared as text, which follows time order only while visto_en is stored in the
  // same UTC format that format_rfc3339_utc writes.
  TRY(stmt.bind(1, format_rfc3339_utc(now - kCandidateAge)));
  std::vector<Candidate> candidates;
  while (TRY(stmt.step())) {
    Candidate candidate;
    candidate.key = TRY(stmt.column_text(0));
    candidate.name = TRY(stmt.column_text(1));
    candidate.publisher = TRY(stmt.column_optional_text(2));
    auto seen = parse_rfc3339(TRY(stmt.column_text(3)));
    // Without a readable time the program can't be placed in a window, so it is passed over and
    // the review goes on.
    if (!seen) continue;
    candidate.seen = *seen;
    candidates.push_back(std::move(candidate));
  }
  return candidates;
}

// An empty result is meaningful: scan_program_footprints takes it as a first review.
db::SqlResult<std::vector<std::string>> read_inventory(db::Database& db) {
  auto stmt = TRY(db.prepare("SELECT ruta FROM inventario_carpetas"));
  std::vector<std::string> paths;
  while (TRY(stmt.step())) paths.push_back(TRY(stmt.column_text(0)));
  return paths;
}

db::SqlResult<void> replace_inventory(db::Database& db, const std::vector<std::string>& snapshot,
                                      const std::string& now_text) {
  // Clearing, refilling and the review time belong together. An early return through TRY never
  // reaches the commit, so the old inventory stays and the next review compares against a complete
  // list.
  auto transaction = TRY(db::Transaction::begin(db));
  TRY(clear_folder_inventory(db));
  for (const auto& folder : snapshot) {
    auto stmt = TRY(db.prepare(
        "INSERT OR IGNORE INTO inventario_carpetas (ruta, visto_en) VALUES (?1, ?2)"));
    TRY(stmt.bind(1, folder));
    TRY(stmt.bind(2, now_text));
    TRY(stmt.run());
  }
  TRY(write_setting_value(db, kReviewedKey, now_text));
  return transaction.commit();
}

}  // namespace

std::vector<std::string> machine_program_roots() {
  std::vector<std::string> roots;
  if (auto path = paths::known_folder_path(KnownFolder::ProgramFiles)) roots.push_back(*path);
  // The emptiness test also guards front(): when Program Files did not resolve, there is nothing
  // to compare with and the x86 folder is added as it is.
  if (auto x86 = paths::known_folder_path(KnownFolder::ProgramFilesX86);
      x86 && (roots.empty() || *x86 != roots.front())) {
    roots.push_back(*x86);
  }
  if (auto path = paths::known_folder_path(KnownFolder::ProgramData)) roots.push_back(*path);
  return roots;
}

std::optional<std::string> applications_folder_if_present(std::string_view library_root) {
  std::string applications = winpath::join(library_root, "Aplicaciones");
  // Links are followed, so a link to a folder counts as present here. A caller that must not pass
  // through links has to check that itself, as elevated_program_roots does.
  auto stat = os().files().stat(applications, platform::Follow::Links);
  if (!stat || !stat->is_directory()) return std::nullopt;
  return applications;
}

// Takes the known folders as they resolve, without the profile and junction checks that
// elevated_program_roots applies.
std::vector<std::string> program_roots_with_applications(std::string_view library_root) {
  auto roots = machine_program_roots();
  for (auto folder :
       {KnownFolder::LocalAppData, KnownFolder::RoamingAppData, KnownFolder::LocalAppDataLow}) {
    if (auto path = paths::known_folder_path(folder)) roots.push_back(*path);
  }
  if (auto applications = applications_folder_if_present(library_root)) {
    roots.push_back(*applications);
  }
  return roots;
}

std::optional<std::string> profile_folder_from_profile_list() {
  const std::string sid = os().processes().current_user_sid();
  // The SID becomes a key name below ProfileList: an empty one would name no user's key, and a
  // backslash would reach into a deeper key.
  if (sid.empty() || sid.find('\\') != std::string::npos) return std::nullopt;
  auto profile = read_registry_string(platform::Hive::LocalMachine, kProfileListKey, sid,
                                      "ProfileImagePath");
  // The path is later compared by containment, which needs an absolute path with no dot components
  // to mean anything.
  if (!profile || !winpath::is_absolute(*profile) || winpath::has_dot_component(*profile)) {
    return std::nullopt;
  }
  return profile;
}

std::vector<std::string> elevated_program_roots(std::string_view library_root, bool user_data) {
  auto roots = machine_program_roots();
  // Tests against the machine-wide roots only. `roots` stays unchanged while `admitted` grows, so
  // an admitted data folder never affects the checks of the next ones.
  const auto inside_machine_root = [&roots](std::string_view path) {
    return std::any_of(roots.begin(), roots.end(),
                       [&](const std::string& root) { return winpath::is_inside(path, root); });
  };
  // Every level below the drive's root is looked at: a junction anywhere on the way could lead
  // the run into a folder of Windows.
  const auto plain_way = [](std::string_view path) {
    return winpath::is_absolute(path) && !winpath::has_dot_component(path) &&
           !paths::check_no_junction(path, 1);
  };
  std::vector<std::string> admitted = roots;
  if (user_data) {
    if (auto profile = profile_folder_from_profile_list()) {
      for (auto folder :
           {KnownFolder::LocalAppData, KnownFolder::RoamingAppData, KnownFolder::LocalAppDataLow}) {
        auto path = paths::known_folder_path(folder);
        if (!path || !winpath::is_strictly_inside(*path, *profile) || inside_machine_root(*path) ||
            !plain_way(*path)) {
          continue;
        }
        admitted.push_back(*path);
      }
    }
  }
  // Considered whatever `user_data` says. The path comes from the library root and not from the
  // profile, so it is checked against the Windows folder instead.
  if (auto applications = applications_folder_if_present(library_root)) {
    auto windows = paths::known_folder_path(KnownFolder::Windows);
    if (!inside_machine_root(*applications) && !(windows && winpath::is_inside(*applications, *windows)) &&
        plain_way(*applications)) {
      admitted.push_back(*applications);
    }
  }
  return admitted;
}

std::vector<std::string> snapshot_program_root_folders(const std::vector<std::string>& roots) {
  std::vector<std::string> folders;
  for (const auto& root : roots) {
    auto entries = os().files().list(root);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      // The entry's own attributes are tested, so a junction is left out even though it also
      // appears as a folder.
      if (!entry.stat.is_directory() || entry.stat.is_reparse_point()) continue;
      folders.push_back(winpath::join(root, entry.name));
    }
  }
  return folders;
}

// Makes "C:\Apps\Foo\" and "c:\apps\foo" equal. The result is for comparing, not for opening:
// "C:\" becomes "c:", which no longer names the drive's root.
std::string path_key_text(std::string_view path) {
  while (path.ends_with('\\')) path.remove_suffix(1);
  return text::to_lower(path);
}

std::vector<std::string> new_snapshot_folders(const std::vector<std::string>& known,
                                              const std::vector<std::string>& snapshot) {
  // Only the keys are normalised; the folders returned keep the spelling of the snapshot, which is
  // what gets stored as the footprint.
  std::unordered_set<std::string> keys;
  for (const auto& path : known) keys.insert(path_key_text(path));
  std::vector<std::string> fresh;
  for (const auto& folder : snapshot) {
    if (!keys.contains(path_key_text(folder))) fresh.push_back(folder);
  }
  return fresh;
}

bool folder_matches_program(std::string_view folder_name, std::string_view program_name,
                            const std::optional<std::string>& publisher) {
  const auto folder_words = long_significant_words(folder_name);
  auto program_words = long_significant_words(program_name);
  if (publisher) {
    // Publisher words join the same pool, so a folder named after the publisher can match several
    // of its programs. The review then attributes it to none of them.
    for (auto& word : long_significant_words(*publisher)) program_words.push_back(std::move(word));
  }
  for (const auto& word : folder_words) {
    if (std::find(program_words.begin(), program_words.end(), word) != program_words.end()) {
      return true;
    }
  }
  const std::string compact = compact_name(folder_name);
  return std::any_of(program_words.begin(), program_words.end(), [&](const std::string& word) {
    // Catches words run together in the folder name: "notepad" is found inside a compact name
    // "mynotepad". Words under five characters are not tried here, as they turn up inside
    // unrelated names too easily.
    return text::char_count(word) >= 5 && compact.find(word) != std::string::npos;
  });
}

db::SqlResult<std::int64_t> add_footprint(db::Database& db, std::string_view program_key,
                                          std::string_view program_name,
                                          const std::vector<std::string>& folders,
                                          std::string_view origin, system_clock::time_point now) {
  std::int64_t added = 0;
  const std::string now_text = format_rfc3339_utc(now);
  for (const auto& folder : folders) {
    // A row that conflicts with an existing one is ignored and not reported as an error, so
    // recording the same footprint again does no harm.
    auto stmt = TRY(db.prepare(
        "INSERT OR IGNORE INTO huellas (programa, nombre, ruta, origen, detectada_en) "
        "VALUES (?1, ?2, ?3, ?4, ?5)"));
    TRY(stmt.bind(1, program_key));
    TRY(stmt.bind(2, program_name));
    TRY(stmt.bind(3, folder));
    TRY(stmt.bind(4, origin));
    TRY(stmt.bind(5, now_text));
    TRY(stmt.run());
    // An ignored insert changes no rows and adds 0, so the sum counts new footprints and not
    // folders passed in.
    added += db.changes();
  }
  return added;
}

db::SqlResult<std::int64_t> scan_program_footprints(db::Database& db,
                                                    const std::vector<std::string>& roots,
                                                    system_clock::time_point now) {
  // One snapshot serves both the comparison and the stored inventory. A folder created while the
  // review runs is in neither, so it still counts as new at the next review.
  const auto snapshot = snapshot_program_root_folders(roots);
  const auto inventory = TRY(read_inventory(db));
  std::optional<system_clock::time_point> last_review;
  // A missing or unreadable time leaves this empty, which turns off the attribution by time below;
  // attribution by name still works.
  if (auto stored = read_setting_value(db, kReviewedKey)) last_review = parse_rfc3339(*stored);

  std::int64_t added = 0;
  // The first review only learns what is there: nothing is new yet.
  if (!inventory.empty()) {
    const auto candidates = TRY(read_candidates(db, now));
    for (const auto& folder : new_snapshot_folders(inventory, snapshot)) {
      const auto name = winpath::file_name(folder);
      // The match works on the folder's name, so a path without one can't be attributed.
      if (!name || name->empty()) continue;
      std::vector<const Candidate*> matches;
      for (const auto& candidate : candidates) {
        if (folder_matches_program(*name, candidate.name, candidate.publisher)) {
          matches.push_back(&candidate);
        }
      }
      const auto created = creation_time(folder);
      const Candidate* owner = nullptr;
      std::string_view origin = "deteccion";
      if (matches.size() == 1) {
        owner = matches.front();
        // A single name match is enough to own the folder; the time only chooses the origin. For a
        // program seen at 10:00, a folder created at 11:30 keeps "deteccion", while one created at
        // 13:00 or at an unknown time gets "posterior".
        if (!created || !within_install_window(*created, owner->seen)) origin = "posterior";
      } else if (matches.empty() && last_review) {
        // No name matched, so the time has to decide: only programs first seen since the last
        // review could have brought the folder.
        std::vector<const Candidate*> recent;
        for (const auto& candidate : candidates) {
          if (candidate.seen >= *last_review) recent.push_back(&candidate);
        }
        // Without a name to go by, the window is a condition here and not just a label. Two recent
        // programs or an unknown creation time leave the folder without an owner.
        if (recent.size() == 1 && created && within_install_window(*created, recent.front()->seen)) {
          owner = recent.front();
        }
      }
      // Reached with several name matches as well as with none. The folder still enters the
      // inventory below, so later reviews no longer see it as new.
      if (owner == nullptr) continue;
      added += TRY(add_footprint(db, owner->key, owner->name, {folder}, origin, now));
    }
  }
  // Comes last so that an error while attributing leaves the old inventory, and the same folders
  // are new again next time. An empty snapshot leaves an empty inventory, which makes the next
  // review a first one.
  TRY(replace_inventory(db, snapshot, format_rfc3339_utc(now)));
  return added;
}

}  // namespace quib::programs
