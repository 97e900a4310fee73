// Program sizes and last use.
#include "core/programs/program_sizes.h"

#include "base/text.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/parallel.h"
#include "platform/platform.h"

namespace quib::programs {
namespace {

using std::chrono::system_clock;

// Keeps the measuring away from folders that belong to no single program: a drive's root, Windows
// with everything below it, and the shared top folders themselves. "C:\Program Files" has two
// components and is refused; "C:\Program Files\Foo" has three and passes.
bool refused_path(std::string_view folder) {
  // Only a plain absolute spelling names the folder its words say: "C:\Program Files\.." is
  // the drive's root.
  if (!winpath::is_absolute(folder) || winpath::has_dot_component(folder)) return true;
  const auto parts = winpath::lowercase_components(folder);
  if (parts.size() < 2) return true;
  // Tested before the component count, so "C:\Windows\System32" is refused at any depth, unlike
  // the names below, which are refused only as the last component.
  if (parts[1] == "windows") return true;
  if (parts.size() == 2) {
    for (std::string_view bare : {"users", "programdata", "program files", "program files (x86)"}) {
      if (parts[1] == bare) return true;
    }
  }
  return false;
}

bool is_exe_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name that is only ".exe" has no stem and does not count; "foo.exe.bak" fails as well, since
  // the last dot decides.
  if (dot == std::string_view::npos || dot == 0) return false;
  return text::equal_ignoring_case(name.substr(dot + 1), "exe");
}

}  // namespace

// Adds to what the caller's variables already hold, which is how the recursion sums a whole tree;
// the first call must therefore start from zero and no last use.
void folder_size_and_last_exe_use(std::string_view folder, std::uint64_t& bytes,
                                  std::optional<platform::FileTime>& last_use) {
  auto listing = os().files().list_entries(folder);
  // A folder that cannot be listed adds nothing, and the walk goes on with its siblings.
  if (!listing) return;
  for (const auto& entry : listing->entries) {
    // Links are neither followed nor counted: a junction to a parent folder would make the
    // recursion endless, and one to another place would add bytes stored elsewhere.
    if (entry.stat.is_reparse_point()) continue;
    if (entry.stat.is_directory()) {
      folder_size_and_last_exe_use(winpath::join(folder, entry.name), bytes, last_use);
      continue;
    }
    bytes += entry.stat.size;
    // Every file counts toward the size, but only programs date the last use, and the latest
    // access wins.
    if (is_exe_name(entry.name) && (!last_use || entry.stat.accessed > *last_use)) {
      last_use = entry.stat.accessed;
    }
  }
}

// Pairs each .exe with its path relative to `folder`, such as "bin\foo.exe", so
// restore_exe_access_times can apply the list under another root that holds the same tree.
std::vector<std::pair<std::string, platform::FileTime>> exe_access_times(std::string_view folder) {
  std::vector<std::pair<std::string, platform::FileTime>> times;
  // (folder, its path inside `folder`) still to list: no recursion, whatever the depth.
  std::vector<std::pair<std::string, std::string>> pending{{std::string(folder), ""}};
  while (!pending.empty()) {
    // Taken out by value before the pop: the loop below adds to `pending`, which can move its
    // elements and would leave a reference dangling.
    auto [path, inside] = std::move(pending.back());
    pending.pop_back();
    auto listing = os().files().list_entries(path);
    if (!listing) continue;
    for (const auto& entry : listing->entries) {
      if (entry.stat.is_reparse_point()) continue;
      std::string relative = inside.empty() ? entry.name : winpath::join(inside, entry.name);
      if (entry.stat.is_directory()) {
        pending.emplace_back(winpath::join(path, entry.name), std::move(relative));
      } else if (is_exe_name(entry.name)) {
        times.emplace_back(std::move(relative), entry.stat.accessed);
      }
    }
  }
  return times;
}

// Sets only the access time. A file that is gone or refuses the change is passed over, so the
// remaining ones still get theirs.
void restore_exe_access_times(std::string_view folder,
                              const std::vector<std::pair<std::string, platform::FileTime>>& times) {
  for (const auto& [relative, accessed] : times) {
    (void)os().files().set_times(winpath::join(folder, relative), std::nullopt, accessed,
                                 std::nullopt);
  }
}

FolderMeasure measure_program_folder(std::string_view folder) {
  if (refused_path(folder)) return {};
  auto stat = os().files().stat(folder, platform::Follow::Links);
  if (!stat || !stat->is_directory() || stat->is_name_surrogate()) return {};
  FolderMeasure measure;
  folder_size_and_last_exe_use(folder, measure.bytes, measure.last_use);
  // The outcome is set only once the walk has run; the refusals above return a default
  // FolderMeasure. An empty folder is thus measured, with 0 bytes and no last use.
  measure.outcome = measure.last_use ? MeasureOutcome::MeasuredWithLastUse
                                     : MeasureOutcome::MeasuredWithoutLastUse;
  return measure;
}

db::SqlResult<std::vector<std::pair<std::string, std::string>>> collect_programs_to_measure(
    db::Database& db, std::string_view threshold, ForceMeasure force) {
  // Forcing lifts only the age condition: hidden programs, uninstalled ones and those without a
  // folder stay out. Dates are compared as text, so `threshold` must have the format_rfc3339_utc
  // form in which medido_en is written.
  auto stmt = TRY(db.prepare(
      "SELECT clave, ruta FROM programas\n"
      "             WHERE desinstalado_en IS NULL AND visible = 1 AND ruta IS NOT NULL\n"
      "                   AND (?1 OR medido_en IS NULL OR medido_en < ?2)"));
  TRY(stmt.bind(1, std::int64_t{force == ForceMeasure::Yes ? 1 : 0}));
  TRY(stmt.bind(2, threshold));
  std::vector<std::pair<std::string, std::string>> programs;
  while (TRY(stmt.step())) programs.emplace_back(TRY(stmt.column_text(0)), TRY(stmt.column_text(1)));
  return programs;
}

db::SqlResult<std::size_t> measure_program_sizes(db::Database& db, system_clock::time_point now,
                                                 ForceMeasure force) {
  const auto programs =
      TRY(collect_programs_to_measure(db, format_rfc3339_utc(now - kMeasureInterval), force));
  std::vector<std::string> folders;
  for (const auto& [key, folder] : programs) folders.push_back(folder);
  // The parallel work reads folders only and leaves the database to the calling thread. Result i
  // belongs to programs[i], which the updates below rely on.
  const auto measures = core::parallel_map<FolderMeasure>(
      folders.size(), [&](std::size_t i) { return measure_program_folder(folders[i]); },
      "Medir los programas");

  const std::string now_text = format_rfc3339_utc(now);
  // Begun after the measuring, so no transaction stays open during the slow disk walk. An error in
  // any update returns before the commit.
  auto transaction = TRY(db::Transaction::begin(db));
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const auto& measure = measures[i];
    // Stamping the date alone keeps the stored size and last use, and puts off the next unforced
    // try until kMeasureInterval has passed.
    if (measure.outcome == MeasureOutcome::NotMeasured) {
      auto stmt = TRY(db.prepare("UPDATE programas SET medido_en = ?2 WHERE clave = ?1"));
      TRY(stmt.bind(1, programs[i].first));
      TRY(stmt.bind(2, now_text));
      TRY(stmt.run());
      continue;
    }
    // A measured size replaces any estimate, so tamano_aprox is cleared with it. Without any .exe,
    // ultimo_uso becomes NULL and an older date does not survive.
    auto stmt = TRY(db.prepare(
        "UPDATE programas SET tamano = ?2, tamano_aprox = 0, ultimo_uso = ?3, medido_en = ?4 "
        "WHERE clave = ?1"));
    TRY(stmt.bind(1, programs[i].first));
    TRY(stmt.bind(2, static_cast<std::int64_t>(measure.bytes)));
    if (measure.last_use) {
      TRY(stmt.bind(3, format_rfc3339_utc(
                           std::chrono::time_point_cast<system_clock::duration>(*measure.last_use))));
    } else {
      TRY(stmt.bind_null(3));
    }
    TRY(stmt.bind(4, now_text));
    TRY(stmt.run());
  }
  TRY(transaction.commit());
  // Counts every program that was due, including those whose folder could not be measured.
  return programs.size();
}

}  // namespace quib::programs
