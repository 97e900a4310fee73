// The maintenance steps. Each one resolves what it needs itself, so that the pass only decides
// which of them run; what fails becomes one text of the report.
#include "core/maintenance/steps.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/time_text.h"
#include "base/win_path.h"
#include "core/albums/album_upkeep.h"
#include "core/drives.h"
#include "core/duplicates/removal.h"
#include "core/duplicates/same_photo.h"
#include "core/duplicates/thumbnails.h"
#include "core/health/explorer_sort.h"
#include "core/maintenance/loose_documents.h"
#include "core/maintenance/low_space.h"
#include "core/maintenance/previous_system_files.h"
#include "core/organizer/capture_dates.h"
#include "core/organizer/library_windows.h"
#include "core/organizer/media_kinds.h"
#include "core/organizer/organizer_settings.h"
#include "core/organizer/search_index.h"
#include "core/programs/program_entries.h"
#include "core/programs/programs_pass.h"
#include "core/programs/store_moves.h"
#include "core/rules/execute.h"
#include "core/rules/plan.h"
#include "core/rules/rule_folders.h"
#include "core/rules/rules.h"
#include "core/rules/schedule.h"
#include "core/settings/settings_store.h"
#include "core/settings/typed_settings.h"
#include "core/trash/file_ops.h"
#include "platform/platform.h"

namespace quib::maintenance {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kVideosFolder = "Vídeos";

void add_failure(PassReport& report, std::string text) { report.failures.push_back(std::move(text)); }

// The texts are string_view constants of steps.h, which fmt cannot check while compiling, hence
// fmt::runtime. Changing the number of {} in a constant without changing its callers still
// compiles, but a text with more {} than arguments throws fmt::format_error in the middle of a
// step.
template <class... Args>
std::string text_of(std::string_view format, Args&&... args) {
  return fmt::format(fmt::runtime(format), std::forward<Args>(args)...);
}

// Resolved anew from the drives present at each call, so a step sees a drive that came or went
// since the step before. Failing to resolve it gives nullopt, which callers take as a quiet end,
// not as a failure for the report.
std::optional<std::string> current_root(db::Database& db) {
  auto root = settings::library_root(db, core::all_drives());
  if (!root) return std::nullopt;
  return std::move(*root);
}

// Brings a clock time to the tick of the file stamps, so that it can be compared directly with a
// file's created and modified times.
platform::FileTime file_time(Clock::time_point at) {
  return std::chrono::time_point_cast<platform::FileDuration>(at);
}

// A rule of the pass: the system cleanup's one rule, or any other active one in a normal pass.
bool rule_selected(const rules::CleanupRule& rule, RulesPass pass) {
  // Tested before the pass is looked at, so a switched-off rule stays out even in the round that
  // ignores schedules.
  if (!rule.active) return false;
  const bool system_rule = rule.key == rules::kSystemTempKey;
  // The two passes split the active rules between them: no rule is selected by both, and none is
  // left out of both.
  return pass == RulesPass::system ? system_rule : !system_rule;
}

// One photo or video checked against the time it should carry.
void review_photo(trash::TrashContext& context, const std::string& path,
                  const platform::FileStat& stat, const std::optional<platform::FileTime>& since,
                  PhotoDateReview& review) {
  if (organizer::media_kind_of(path) == organizer::MediaKind::other) return;
  // Counted before the date bound is applied, so media_files minus times_read is the number of
  // files the bound spared from being opened for their capture time.
  ++review.media_files;
  // Files neither created nor changed since the last review keep the time they were given then.
  if (since && stat.modified <= *since && stat.created <= *since) return;
  // Reached when either stamp is newer than the bound. A file copied into the library often keeps
  // its old last write but gets a new creation time, so testing the last write alone would pass it
  // by.
  ++review.times_read;
  const std::optional<platform::FileTime> wanted = organizer::photo_time_to_restore(path);
  if (!wanted) return;
  // The smaller time is taken from the larger, so the distance is positive whichever way the file
  // is off.
  const auto apart = *wanted > stat.modified ? *wanted - stat.modified : stat.modified - *wanted;
  // With the tolerance at 60 seconds, a file stamped 12:00:00 that should carry 12:00:59 is left
  // as it is, and one that should carry 12:01:00 is corrected.
  if (apart < kPhotoTimeTolerance) return;
  // A file that cannot be changed does not stop the walk: it is not counted as fixed, and its
  // error is kept if it is the first.
  if (auto set = trash::set_file_times_guarded(context, path, *wanted); !set) {
    if (!review.first_error) review.first_error = set.error().text();
    return;
  }
  ++review.fixed;
}

// Every file below `folder`, depth first; links are neither followed nor taken, unreadable
// folders are skipped.
void review_folder(trash::TrashContext& context, const std::string& folder,
                   const std::optional<platform::FileTime>& since, PhotoDateReview& review) {
  // A stack of folders still to visit takes the place of recursion, so a deep tree costs heap
  // memory and not call stack.
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    // Moved out before the pop, because the loop below pushes subfolders onto the same vector and
    // a reference into it would not survive that.
    const std::string current = std::move(pending.back());
    pending.pop_back();
    auto entries = os().files().list(current);
    if (!entries) continue;
    for (const platform::DirEntry& entry : *entries) {
      // Must come before the directory test: a junction is a directory too, and following one that
      // points to a parent folder would walk in circles.
      if (entry.stat.is_reparse_point()) continue;
      const std::string path = winpath::join(current, entry.name);
      if (entry.stat.is_directory()) {
        pending.push_back(path);
      } else {
        review_photo(context, path, entry.stat, since, review);
      }
    }
  }
}

// The thumbnail fill on a thread of its own, with its own COM apartment; the step waits for it.
void fill_thumbnails(std::vector<std::string> folders) {
  try {
    // The jthread's destructor joins at the end of the try block, and that is where the step
    // waits. The budget is passed in milliseconds, 240,000 for the present 240 seconds.
    std::jthread filler(duplicates::thumbnail_com_thread, std::move(folders),
                        std::chrono::duration_cast<std::chrono::milliseconds>(kThumbnailBudget));
  } catch (const std::system_error&) {
    // The thread could not start: the thumbnails wait for the next pass.
  }
}

}  // namespace

void maintenance_rules_step(db::Database& db, trash::TrashContext& context,
                            trash::RunOrigin origin, RulesPass pass, RulesRound round,
                            PassReport& report) {
  auto folders = rules::rule_placeholder_context(db);
  auto list = rules::list_rules(db);
  auto time = rules::get_maintenance_hour(db);
  // All three are needed before the first rule runs, so a failed read leaves one text in the
  // report and no half-done round.
  if (!folders || !list || !time) {
    add_failure(report, std::string(kRulesUnreadable));
    return;
  }
  // Read once, so that a slow rule cannot change which of the later ones count as due.
  const rules::LocalMoment now = rules::local_now();
  for (const rules::CleanupRule& rule : *list) {
    if (!rule_selected(rule, pass)) continue;
    if (round == RulesRound::due_only && !rules::rule_is_due(rule, time->hour, time->minute, now)) {
      continue;
    }
    // Planned inside the loop, right before it is carried out, so the plan is made after the
    // earlier rules have done their work.
    const rules::RulePlan plan = rules::plan_rule(db, rule, *folders, os().clock().now());
    auto done = rules::execute_rule_plan(context, db, rule, plan, origin);
    if (!done) {
      add_failure(report, done.error().text());
      continue;
    }
    // A run can end with items done and an error as well, so the counts are added whether or not
    // first_error is set.
    report.cleaned += done->done;
    report.freed_bytes += done->bytes;
    if (done->first_error) add_failure(report, *done->first_error);
  }
}

void maintenance_programs_step(db::Database& db, trash::TrashContext& context, Acting acting,
                               PassReport& report) {
  auto root = current_root(db);
  if (!root) return;
  auto review = programs::review_programs(
      db, context, *root, core::system_drive(),
      acting == Acting::yes ? programs::PassAct::Yes : programs::PassAct::No, programs::PassForce::No,
      os().clock().now());
  if (!review) {
    add_failure(report, text_of(kProgramsReviewFailed, review.error()));
    return;
  }
  // Clamped before the cast: a count of -1 would otherwise turn into 4,294,967,295 items cleaned.
  report.cleaned += static_cast<std::uint32_t>(std::max<std::int64_t>(review->removed, 0));
  report.freed_bytes += review->removed_bytes;
  if (review->first_error) add_failure(report, *review->first_error);
}

void maintenance_documents_step(db::Database& db, trash::TrashContext& context,
                                trash::RunOrigin origin, PassReport& report) {
  // Asked first, so that with the switch off no folder is searched.
  if (!settings::organizer_switch(db, kLooseDocumentsSwitch)) return;
  auto root = current_root(db);
  if (!root) return;
  const auto documents = find_loose_documents(*root, file_time(os().clock().now()));
  const LooseDocumentsOutcome moved = move_loose_documents(context, documents, origin);
  report.organized += moved.moved;
  if (moved.first_error) add_failure(report, *moved.first_error);
}

void maintenance_albums_step(db::Database& db, trash::TrashContext& context,
                             trash::RunOrigin origin, PassReport& report) {
  auto root = current_root(db);
  if (!root) return;
  // The import comes before the upkeep, so that albums taken in now are already there for it in
  // this same pass.
  if (!albums::albums_imported(db)) {
    (void)albums::import_existing_albums(db, *root, albums_file_path(*root));
  }
  auto upkeep = albums::maintain_albums(context, db, *root, origin);
  if (!upkeep) {
    add_failure(report, upkeep.error().text());
    return;
  }
  report.organized += upkeep->done;
  for (const std::string& text : upkeep->texts) add_failure(report, text);
}

void maintenance_store_apps_step(db::Database& db, trash::TrashContext& context,
                                 trash::RunOrigin origin, PassReport& report) {
  // The destination is chosen once here. The call inside the loop asks again merely whether there
  // is still a need to move, and its answer does not change the destination.
  const std::optional<std::string> target = spread_target_drive(db);
  if (!target || !programs::store_volume_ready(*target)) return;
  auto root = current_root(db);
  if (!root) return;
  const std::string system = core::system_drive();
  programs::ProgramRowContext rows;
  rows.library_root = *root;
  rows.system_drive = system;
  auto loaded = programs::load_programs(db, std::move(rows));
  if (!loaded) return;
  std::vector<programs::ProgramEntry> candidates;
  for (programs::ProgramEntry& program : *loaded) {
    if (programs::store_app_move_candidate(program, kStoreAppThreshold, system)) {
      candidates.push_back(std::move(program));
    }
  }
  // Largest first, so that few moves free the room needed; the stable sort keeps apps of equal
  // size in the order they were loaded.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.bytes > b.bytes; });
  for (const programs::ProgramEntry& program : candidates) {
    // Each move frees room: the apps stop once the system drive is no longer short of space.
    if (!spread_target_drive(db)) break;
    // A program whose path gives no package name is passed over without a failure.
    const std::optional<std::string> package = programs::store_package_from_path(program);
    if (!package) continue;
    auto moved = programs::move_store_app_powershell(*package, *target);
    if (!moved) {
      add_failure(report, text_of(kStoreMoveFailed, program.name, *target, moved.error()));
      continue;
    }
    // An outcome other than Moved is not an error, so it adds neither a failure nor a count, and
    // the next candidate gets its turn.
    if (*moved != programs::StoreMove::Moved) continue;
    const std::uint64_t bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(program.bytes, 0));
    ++report.cleaned;
    report.freed_bytes += bytes;
    // The run is recorded after the move has succeeded, so failing to record it leaves the counts
    // as they are and adds no failure.
    auto run = trash::start_run(context, origin, std::nullopt,
                                text_of(kStoreMoveRun, program.name, *target, format_size(bytes)));
    if (run) (void)trash::finish_run(context, *run);
  }
}

void maintenance_duplicates_step(db::Database& db, trash::TrashContext& context,
                                 PassReport& report) {
  auto scope = organizer::library_and_input_folders(db);
  if (!scope) return;
  auto removed = duplicates::auto_remove_duplicates(db, context, *scope, os().clock().now());
  if (!removed) {
    // The underlying cause is shown when the error carries one, otherwise its general text.
    add_failure(report,
                text_of(kDuplicatesFailed, removed.error().cause().value_or(removed.error().text())));
    return;
  }
  // Success with an empty value means that no search was due, which differs from a search that
  // removed nothing.
  if (!*removed) return;
  report.cleaned += (*removed)->done;
  if ((*removed)->first_error) add_failure(report, *(*removed)->first_error);
}

void maintenance_same_photo_step(db::Database& db, trash::TrashContext& context,
                                 PassReport& report) {
  auto root = current_root(db);
  if (!root) return;
  const std::vector<std::string> folders = organizer::library_media_folders(*root);
  const auto groups = duplicates::find_same_photos(folders);
  const duplicates::SamePhotoRemoval removal = duplicates::remove_same_photos(context, groups);
  report.cleaned += removal.removed;
  if (removal.first_error) add_failure(report, *removal.first_error);
}

PhotoDateReview review_photo_dates(trash::TrashContext& context, std::string_view root,
                                   std::optional<Clock::time_point> since) {
  PhotoDateReview review;
  std::optional<platform::FileTime> bound;
  // Without `since` the bound stays empty, and the review then reads the capture time of every
  // photo and video.
  if (since) bound = file_time(*since);
  for (const std::string& folder : organizer::library_media_folders(root)) {
    review_folder(context, folder, bound, review);
  }
  return review;
}

void maintenance_photo_dates_step(db::Database& db, trash::TrashContext& context,
                                  PassReport& report) {
  auto root = current_root(db);
  if (!root) return;
  const std::vector<std::string> folders = organizer::library_media_folders(*root);
  organizer::label_library_folders(*root);
  organizer::redirect_captures_folder(winpath::join(*root, kVideosFolder), context);
  (void)organizer::add_to_search_index(folders);

  // Taken before the walk and stored after it: a file that changes while the walk is under way is
  // newer than the stored time, so the next review looks at it.
  const Clock::time_point start = os().clock().now();
  std::optional<Clock::time_point> since;
  if (auto stored = settings::read_setting_in_maintenance(db, kPhotoDatesKey); stored && *stored) {
    // A stored 10:00 gives a bound of 09:00: a file changed at 09:30 is looked at again, one last
    // touched at 08:59 is not. Text that does not parse leaves `since` empty, which means a full
    // review.
    if (auto last = parse_rfc3339(**stored)) since = *last - kPhotoDatesOverlap;
  }
  const PhotoDateReview review = review_photo_dates(context, *root, since);
  if (review.first_error) add_failure(report, *review.first_error);
  (void)settings::set_setting(db, kPhotoDatesKey, format_rfc3339_utc(start));

  if (auto sorted = health::explorer_sort_by_date(); !sorted) add_failure(report, sorted.error());
  // Kept for last because it can hold the step for minutes, by which time the dates are corrected
  // and the review's start is stored.
  fill_thumbnails(folders);
}

std::optional<std::string> keep_thumbnail_cache() {
  auto& registry = os().registry();
  // The key is created first because the call that sets the value expects it to exist. Both
  // results go through `made`, so either failure ends in the same text. Writing under HKLM
  // normally needs an elevated process.
  auto made = registry.create_key(platform::Hive::LocalMachine, kThumbnailCacheKey);
  if (made) {
    made = registry.set_value_in_existing_key(platform::Hive::LocalMachine, kThumbnailCacheKey,
                                              kThumbnailCacheValue, platform::RegValue::dword(0));
  }
  if (!made) return std::string(kThumbnailCacheFailed);
  return std::nullopt;
}

}  // namespace quib::maintenance
