// Program data moves and their repairs. A folder carries its marker name while its data is on
// the way, so that a move cut short can always be told from a program's own folder.
#include "core/maintenance/program_data_moves.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <compare>

#include "base/text.h"
#include "base/win_path.h"
#include "core/maintenance/low_space.h"
#include "core/programs/junction.h"
#include "core/trash/allow_lists.h"
#include "core/trash/file_ops.h"
#include "core/trash/file_primitives.h"
#include "core/trash/journal.h"
#include "core/trash/program_data_moves.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

using std::string_view;

constexpr string_view kMarkerSuffix = ".quib-moviendo";
constexpr double kCopyBytesPerSecond = 62'914'560.0;
constexpr double kSecondsPerFile = 0.05;
constexpr double kMinCopySeconds = 0.001;

platform::FileSystem& fs() { return os().files(); }

bool resolves(string_view path) { return fs().stat(path, platform::Follow::Links).has_value(); }

FolderMove failed(std::string text) { return {FolderMove::Outcome::failed, std::move(text)}; }

// The name without a final " (n)" that the free-name rule adds (n a decimal number that fits 32
// bits, an optional "+" before it): "Cache (2)" → "Cache".
std::string base_name(const std::string& name) {
  auto open = name.rfind(" (");
  if (open == std::string::npos || !name.ends_with(")")) return name;
  string_view number = string_view(name).substr(open + 2, name.size() - open - 3);
  if (number.starts_with('+')) number.remove_prefix(1);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || ec != std::errc() || end != number.data() + number.size()) return name;
  return name.substr(0, open);
}

// The copies that a finished move of program data put in place (the newest such action naming
// them is 'hecha'), or nothing when the journal cannot be read.
std::optional<std::vector<bool>> finished_moves(db::Database& db,
                                                const std::vector<std::string>& copies) {
  auto stmt = db.prepare(
      "SELECT ruta_destino, estado FROM acciones WHERE tipo = 'mover' AND motivo = ?1 "
      "AND ruta_destino IS NOT NULL ORDER BY id DESC");
  if (!stmt || !stmt->bind(1, kProgramDataReason)) return std::nullopt;
  std::vector<bool> finished(copies.size(), false);
  std::vector<bool> seen(copies.size(), false);
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::nullopt;
    if (!*row) break;
    auto target = stmt->column_text(0);
    auto state = stmt->column_text(1);
    if (!target || !state) return std::nullopt;
    for (std::size_t i = 0; i < copies.size(); ++i) {
      if (seen[i] || !winpath::same_path(*target, copies[i])) continue;
      seen[i] = true;
      finished[i] = *state == trash::serialize_action_state(trash::ActionState::Hecha);
    }
  }
  return finished;
}

// Whether the destination's drive has room for `bytes` and the margin left beside them; a drive
// whose free space cannot be read has none.
bool fits_on_destination(string_view destination, std::uint64_t bytes) {
  auto letter = winpath::drive_letter(destination);
  if (!letter) return false;
  auto space = os().volumes().disk_space(std::string{*letter, ':', '\\'});
  if (!space) return false;
  return space->free_bytes >= kProgramDataFreeMargin &&
         bytes <= space->free_bytes - kProgramDataFreeMargin;
}

// The failed actions of the run; nothing when they cannot be counted.
std::optional<std::int64_t> failed_actions(db::Database& db, std::int64_t run) {
  auto stmt = db.prepare(
      "SELECT COUNT(*) FROM acciones WHERE ejecucion_id = ?1 AND estado = 'fallida'");
  if (!stmt || !stmt->bind(1, run)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto count = stmt->column_int64(0);
  if (!count) return std::nullopt;
  return *count;
}

}  // namespace

std::array<ProgramDataRoot, 3> profile_data_roots(string_view profile) {
  return {{{"Local", winpath::join(profile, "AppData\\Local"), false},
           {"Roaming", winpath::join(profile, "AppData\\Roaming"), false},
           {"Perfil", std::string(profile), true}}};
}

std::vector<std::pair<std::string, std::uint64_t>> find_program_data_candidates(
    string_view profile, std::uint64_t min_bytes, std::uint64_t file_limit) {
  struct Candidate {
    std::string path;
    std::uint64_t bytes;
    double score;
  };
  std::vector<Candidate> candidates;
  for (const auto& root : profile_data_roots(profile)) {
    auto entries = fs().list(root.folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      std::string lower = text::to_lower(entry.name);
      if (!trash::is_real_folder(entry.stat)) continue;
      std::string path = winpath::join(root.folder, entry.name);
      // A junction left by an earlier move, or another link.
      if (trash::is_own_reparse_point(path)) continue;
      if (trash::is_unmovable_program_data_name(lower) || lower.ends_with(kMarkerSuffix)) continue;
      if (root.dot_folders_only && !lower.starts_with('.')) continue;
      trash::TreeTotals totals;
      if (fs().stat(path, platform::Follow::NoLinks)) {
        trash::measure_tree_limited(path, file_limit, totals);
      }
      if (totals.bytes < min_bytes || totals.files > file_limit) continue;
      double seconds = std::max(static_cast<double>(totals.bytes) / kCopyBytesPerSecond +
                                    static_cast<double>(totals.files) * kSecondsPerFile,
                                kMinCopySeconds);
      candidates.push_back({std::move(path), totals.bytes,
                            static_cast<double>(totals.bytes) / seconds});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return std::strong_order(a.score, b.score) > 0;
  });
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (auto& c : candidates) out.emplace_back(std::move(c.path), c.bytes);
  return out;
}

FolderMove move_one_program_data_folder(trash::TrashContext& context, std::int64_t run_id,
                                        string_view profile, string_view folder,
                                        string_view destination) {
  if (auto admitted = trash::classify_program_data_folder(context, folder, profile); !admitted) {
    return failed(format_core_error(admitted.error()));
  }
  // A program holding a file open inside refuses the rename: the folder waits for another day.
  auto marked = trash::mark_folder_moving(context, folder);
  if (!marked) return {};
  // The junction is made while the data still waits whole under its marker: without it the
  // program could not find the copy, so a junction that cannot be made takes the move back, the
  // copy goes, and the marker gets the folder's name back below.
  trash::MoveStep link = [&](string_view moved) -> Result<void> {
    // A program may have made an empty folder under the old name meanwhile.
    (void)trash::remove_empty_folder_guarded(context, folder);
    return programs::create_junction_in_place(folder, moved);
  };
  auto moved = trash::move_program_data_folder(context, run_id, *marked, folder, destination,
                                               kProgramDataReason, link);
  if (moved) return {FolderMove::Outcome::moved, {}};
  std::string error = format_core_error(moved.error());
  // The marked folder stays for the repair when something took the old name meanwhile.
  if (!resolves(*marked) || resolves(folder)) return failed(std::move(error));
  if (auto renamed = trash::rename_guarded(context, *marked, folder); !renamed) {
    return failed(format_core_error(renamed.error()));
  }
  return failed(std::move(error));
}

void move_program_data_to_other_disk(trash::TrashContext& context, db::Database& db,
                                     string_view profile, string_view destination,
                                     PassReport& report) {
  repair_half_finished_moves(context, profile, report);
  remove_half_copies(context, profile, destination, report);
  auto candidates =
      find_program_data_candidates(profile, kProgramDataMinBytes, kProgramDataFileLimit);
  if (candidates.empty() || !spread_target_drive(db)) return;
  auto run = trash::start_run(context, trash::RunOrigin::Mantenimiento, std::nullopt,
                              kProgramDataRun);
  if (!run) return;
  std::int64_t failures = 0;
  std::optional<std::string> first_failure;
  auto roots = profile_data_roots(profile);
  for (const auto& [path, bytes] : candidates) {
    // Once the system drive has room again the rest stays where it is.
    if (!spread_target_drive(db)) break;
    auto parent = winpath::parent(path);
    auto root = std::find_if(roots.begin(), roots.end(), [&](const ProgramDataRoot& r) {
      return parent && winpath::same_path(r.folder, *parent);
    });
    if (root == roots.end()) continue;
    // A copy that cannot fit would only fill the other disk and be undone again, pass after pass.
    if (!fits_on_destination(destination, bytes)) continue;
    const std::string target = winpath::join(destination, root->label);
    FolderMove result = move_one_program_data_folder(context, *run, profile, path, target);
    if (result.outcome == FolderMove::Outcome::moved) {
      ++report.cleaned;
      report.freed_bytes += bytes;
    } else if (result.outcome == FolderMove::Outcome::failed) {
      std::string text = fmt::format(fmt::runtime(kProgramDataMoveFailed), trash::path_text(path),
                                     trash::path_text(target), result.failure);
      ++failures;
      if (!first_failure) first_failure = text;
      report.failures.push_back(std::move(text));
    }
  }
  // A move that failed before its action was written (the destination could not be made, a
  // refusal) is the run's failure all the same: the history never shows a failed step as done.
  const std::int64_t unrecorded = failures - failed_actions(context.db(), *run).value_or(0);
  (void)trash::finish_run(context, *run,
                          trash::UnrecordedFailures{std::max<std::int64_t>(unrecorded, 0),
                                                    first_failure});
}

void repair_half_finished_moves(trash::TrashContext& context, string_view profile,
                                PassReport& report) {
  for (const auto& root : profile_data_roots(profile)) {
    auto entries = fs().list(root.folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      if (!entry.name.ends_with(kMarkerSuffix)) continue;
      std::string marked = winpath::join(root.folder, entry.name);
      std::string old = winpath::join(
          root.folder, string_view(entry.name).substr(0, entry.name.size() - kMarkerSuffix.size()));
      if (trash::classify_program_data_folder(context, old, profile)) {
        (void)trash::remove_empty_folder_guarded(context, old);
      }
      // The move finished behind its junction and the marked folder is what could not be removed
      // of it then: the moved data holds all of it.
      if (auto target = fs().link_target(old);
          target && trash::is_own_reparse_point(old) &&
          trash::copy_covers(*target, marked) == trash::Coverage::Covers) {
        if (trash::classify_program_data_folder(context, old, profile)) {
          if (auto guarded = trash::guard_path(context, marked, paths::GuardMode::Act)) {
            trash::remove_best_effort(marked);
          }
        }
        continue;
      }
      // Something under the old name, even a broken link: the marked folder waits.
      if (resolves(old) || fs().stat(old, platform::Follow::NoLinks)) continue;
      if (auto admitted = trash::classify_program_data_folder(context, old, profile); !admitted) {
        report.failures.push_back(format_core_error(admitted.error()));
        continue;
      }
      if (auto renamed = trash::rename_guarded(context, marked, old); !renamed) {
        report.failures.push_back(format_core_error(renamed.error()));
      }
    }
  }
}

std::vector<std::string> find_half_copies(string_view profile, string_view destination) {
  std::vector<std::string> copies;
  for (const auto& root : profile_data_roots(profile)) {
    std::string folder = winpath::join(destination, root.label);
    auto entries = fs().list(folder);
    if (!entries) continue;
    for (const auto& entry : *entries) {
      std::string home_path = winpath::join(root.folder, base_name(entry.name));
      auto home = fs().stat(home_path, platform::Follow::NoLinks);
      // No home folder: the data may live only on the other disk. A junction at home: the move
      // finished and this is the live data.
      if (!home || !home->is_directory() || home->is_reparse_point()) continue;
      std::string path = winpath::join(folder, entry.name);
      if (trash::is_own_reparse_point(path)) continue;
      // A home that holds less than the copy (a move that removed part of it), or that cannot be
      // read whole, does not make the copy a spare one: the copy may be the only complete data.
      if (trash::copy_covers(home_path, path) != trash::Coverage::Covers) continue;
      copies.push_back(std::move(path));
    }
  }
  return copies;
}

void remove_half_copies(trash::TrashContext& context, string_view profile,
                        string_view destination, PassReport& report) {
  auto copies = find_half_copies(profile, destination);
  if (copies.empty()) return;
  auto finished = finished_moves(context.db(), copies);
  if (!finished) return;
  std::vector<std::string> half;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    if (!(*finished)[i]) half.push_back(std::move(copies[i]));
  }
  if (half.empty()) return;
  auto run = trash::start_run(context, trash::RunOrigin::Mantenimiento, std::nullopt,
                              kHalfCopiesRun);
  if (!run) return;
  for (const auto& copy : half) {
    std::uint64_t bytes = trash::path_size(copy);
    if (auto sent = trash::send_to_trash(context, *run, copy, kHalfCopyReason); !sent) {
      report.failures.push_back(format_core_error(sent.error()));
      continue;
    }
    ++report.cleaned;
    report.freed_bytes += bytes;
  }
  (void)trash::finish_run(context, *run);
}

}  // namespace quib::maintenance
