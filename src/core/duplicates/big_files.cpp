// The index makes the first selection, so only rows of at least 50 MiB cost a metadata read;
// what is offered is what the disk says now.
#include "core/duplicates/big_files.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/duplicates/keep_rules.h"
#include "core/duplicates/run_counts.h"
#include "core/paths/app_folders.h"
#include "core/paths/guard.h"
#include "core/settings/typed_settings.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::duplicates {

namespace {

std::int64_t unix_seconds(platform::FileTime at) {
  return std::chrono::floor<std::chrono::seconds>(at).time_since_epoch().count();
}

db::SqlResult<std::vector<std::string>> indexed_candidates(db::Database& db,
                                                           std::uint64_t big_floor,
                                                           std::int64_t unused_before) {
  auto stmt =
      TRY(db.prepare("SELECT ruta FROM archivos WHERE en_la_nube = 0 AND (tamano >= ?1\n"
                     "OR (tamano >= ?2 AND (acceso_unix IS NULL OR acceso_unix < ?3)\n"
                     "AND categoria NOT IN ('sistema', 'programas')))\n"
                     "ORDER BY tamano DESC"));
  // SQLite's integers are signed: a floor beyond them is bound as the largest, not wrapped.
  TRY(stmt.bind(1, static_cast<std::int64_t>(std::min<std::uint64_t>(
                       big_floor, std::numeric_limits<std::int64_t>::max()))));
  TRY(stmt.bind(2, static_cast<std::int64_t>(kUnusedFloor)));
  TRY(stmt.bind(3, unused_before));
  std::vector<std::string> found;
  while (TRY(stmt.step())) found.push_back(TRY(stmt.column_text(0)));
  return found;
}

std::vector<std::string> under_root(const SearchScope& scope, std::string_view name) {
  return winpath::lowercase_components(winpath::join(scope.root, name));
}

}  // namespace

db::SqlResult<BigFiles> find_big_or_unused_files(db::Database& db, const SearchScope& scope,
                                                 platform::FileTime now) {
  const std::uint64_t big_floor = settings::threshold_bytes(db, settings::kBigFileThreshold);
  const std::int64_t now_unix = unix_seconds(now);
  const auto indexed = TRY(indexed_candidates(db, big_floor, now_unix - kUnusedAgeSeconds));
  const auto albums = under_root(scope, "Álbumes");
  const auto images = under_root(scope, "Imágenes");
  const auto videos = under_root(scope, "Vídeos");
  BigFiles out;
  for (const std::string& path : indexed) {
    if (!is_under_any_folder(scope.folders, path)) continue;
    const auto components = winpath::lowercase_components(path);
    // Album entries are links to library files: offering them would offer the same file twice.
    if (winpath::components_start_with(components, albums)) continue;
    auto stat = os().files().stat(path, platform::Follow::Links);
    if (!stat) continue;
    // A file that became a cloud placeholder since the analysis frees nothing: not offered.
    if (stat->is_cloud_placeholder()) continue;
    if (auto own = os().files().stat(path, platform::Follow::NoLinks);
        own && own->is_cloud_placeholder()) {
      continue;
    }
    BigFile file{path, stat->size, file_time_text(stat->modified), file_time_text(stat->accessed)};
    if (file.bytes >= big_floor) out.big.push_back(file);
    const bool old_enough =
        stat->accessed <= now &&
        std::chrono::floor<std::chrono::seconds>(now - stat->accessed).count() > kUnusedAgeSeconds;
    // The ordered photos and videos are kept on purpose, however long nobody opens them.
    if (old_enough && file.bytes >= kUnusedFloor &&
        !winpath::components_start_with(components, images) &&
        !winpath::components_start_with(components, videos)) {
      out.unused.push_back(std::move(file));
    }
  }
  return out;
}

Result<trash::BulkResult> remove_big_files(trash::TrashContext& context, const SearchScope& scope,
                                           std::span<const std::string> chosen,
                                           std::string_view reason) {
  const std::int64_t run =
      TRY(trash::start_run(context, trash::RunOrigin::Manual, std::nullopt, kBigFilesRun));
  RunCounts counts;
  counts.result.run_id = run;
  for (const std::string& path : chosen) {
    if (!is_under_any_folder(scope.folders, path)) {
      counts.fail(outside_scope_text(path));
      continue;
    }
    auto own = os().files().stat(path, platform::Follow::NoLinks);
    // The lists offer files only: a folder named here would take everything below it along.
    if (own && own->is_directory()) {
      counts.fail(CoreError::forbidden(trash::path_text(path), std::string(kReasonFolderNotFile)));
      continue;
    }
    // A placeholder is never moved: that could delete it from the cloud, and frees nothing.
    if (own && own->is_cloud_placeholder()) {
      counts.fail(cloud_only_text(path));
      continue;
    }
    auto sent = trash::send_to_trash(context, run, path, reason);
    if (!sent) {
      counts.fail(sent.error());
      continue;
    }
    ++counts.result.done;
  }
  TRY(counts.finish(context, run));
  return counts.result;
}

std::vector<std::string> machine_wide_roots() {
  std::vector<std::string> roots;
  for (auto folder : {platform::KnownFolder::ProgramFiles, platform::KnownFolder::ProgramFilesX86,
                      platform::KnownFolder::ProgramData}) {
    auto path = paths::known_folder_path(folder);
    if (!path) continue;
    if (!roots.empty() && programs::same_path(roots.back(), *path)) continue;
    roots.push_back(std::move(*path));
  }
  return roots;
}

db::SqlResult<SpaceOverview> gather_space_overview(db::Database& db, const SearchScope& scope) {
  const auto roots = machine_wide_roots();
  SpaceOverview out;
  out.duplicates = load_duplicate_report(db);
  out.files = TRY(find_big_or_unused_files(
      db, scope, std::chrono::time_point_cast<platform::FileDuration>(os().clock().now())));
  for (programs::Leftover& leftover : TRY(programs::list_leftovers(db, roots))) {
    if (!leftover.approved) out.leftovers.push_back(std::move(leftover));
  }
  return out;
}

}  // namespace quib::duplicates
