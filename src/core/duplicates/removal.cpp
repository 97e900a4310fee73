// Nothing stored in the index is trusted when copies are removed: the kept copy and every copy
// to remove are read whole again, so a copy edited since the search stays where it is.
#include "core/duplicates/removal.h"

#include <fmt/format.h>

#include "base/time_text.h"
#include "base/win_path.h"
#include "core/duplicates/keep_rules.h"
#include "core/duplicates/run_counts.h"
#include "core/paths/guard.h"
#include "core/settings/settings_store.h"
#include "core/trash/journal.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::duplicates {

namespace {

// Whether the two identities name one file; two unknown identities count as one file too, since
// nothing then tells them apart.
bool same_file(const OsResult<paths::FileIdentity>& a, const OsResult<paths::FileIdentity>& b) {
  if (a && b) return *a == *b;
  return !a && !b;
}

// Why the kept copy cannot be the copy that stays, or nothing: it must lie in the search scope,
// be a place the guard lets the program act on (so never in a trash, the Recycle Bin or behind a
// link), be on the disk rather than only in the cloud, and still exist. Looked at before any copy
// of its request is read or moved.
std::optional<std::string> kept_copy_refusal(const trash::TrashContext& context,
                                             const SearchScope& scope, const std::string& keep) {
  if (!is_under_any_folder(scope.folders, keep)) return outside_scope_text(keep);
  if (auto reason = trash::check_path_safe(context, keep, paths::GuardMode::Act)) {
    return CoreError::forbidden(trash::path_text(keep), std::move(*reason)).text();
  }
  auto own = os().files().stat(keep, platform::Follow::NoLinks);
  if (own && own->is_cloud_placeholder()) return cloud_only_text(keep);
  if (!own || own->is_directory()) return fmt::format(fmt::runtime(kKeptCopyGone), keep);
  return std::nullopt;
}

// The kept copy of one request, opened only when a copy to remove needs it: its identity for the
// same-file test, its hash the first time a copy is compared.
struct KeptCopy {
  const std::string& path;
  std::optional<OsResult<paths::FileIdentity>> id;
  std::optional<OsResult<std::string>> hash;
  const OsResult<paths::FileIdentity>& identity() {
    if (!id) id = paths::file_identity(path);
    return *id;
  }
  const OsResult<std::string>& digest() {
    if (!hash) hash = blake3_file_digest(path, DigestSpan::WholeFile);
    return *hash;
  }
};

// One copy to remove; false when the kept copy turned out unreadable, which fails the rest of the
// request.
bool remove_one(trash::TrashContext& context, std::int64_t run, const SearchScope& scope,
                KeptCopy& kept, const std::string& path, RunCounts& counts) {
  if (!is_under_any_folder(scope.folders, path)) {
    counts.fail(outside_scope_text(path));
    return true;
  }
  if (winpath::same_path(path, kept.path) ||
      same_file(paths::file_identity(path), kept.identity())) {
    counts.fail(std::string(kSameAsKept));
    return true;
  }
  // A copy only in the cloud is never read (that would download it) nor moved.
  if (auto own = os().files().stat(path, platform::Follow::NoLinks);
      own && own->is_cloud_placeholder()) {
    counts.fail(cloud_only_text(path));
    return true;
  }
  const auto& kept_hash = kept.digest();
  if (!kept_hash) return false;
  auto hash = blake3_file_digest(path, DigestSpan::WholeFile);
  if (!hash) {
    counts.fail(CoreError(hash.error()).text());
    return true;
  }
  if (*hash != *kept_hash) {
    counts.fail(fmt::format(fmt::runtime(kNoLongerEqual), path));
    return true;
  }
  auto sent = trash::send_to_trash(context, run, path,
                                   fmt::format(fmt::runtime(kRemoveReason), kept.path));
  if (!sent) {
    counts.fail(sent.error());
    return true;
  }
  ++counts.result.done;
  return true;
}

}  // namespace

Result<trash::BulkResult> remove_duplicates(trash::TrashContext& context, const SearchScope& scope,
                                            std::span<const RemoveRequest> requests) {
  const std::int64_t run =
      TRY(trash::start_run(context, trash::RunOrigin::Manual, std::nullopt, kRemoveRun));
  RunCounts counts;
  counts.result.run_id = run;
  for (const RemoveRequest& request : requests) {
    if (auto refusal = kept_copy_refusal(context, scope, request.keep)) {
      for (std::size_t i = 0; i < request.remove.size(); ++i) counts.fail(*refusal);
      continue;
    }
    KeptCopy kept{request.keep, std::nullopt, std::nullopt};
    for (std::size_t i = 0; i < request.remove.size(); ++i) {
      if (remove_one(context, run, scope, kept, request.remove[i], counts)) continue;
      // The kept copy could not be read: it and what is left of its request fail.
      for (; i < request.remove.size(); ++i) {
        counts.fail(fmt::format(fmt::runtime(kKeptCopyGone), request.keep));
      }
    }
  }
  TRY(counts.finish(context, run));
  return counts.result;
}

std::pair<std::vector<DuplicateGroup>, std::vector<DuplicateGroup>> split_auto_groups(
    std::vector<DuplicateGroup> groups) {
  std::pair<std::vector<DuplicateGroup>, std::vector<DuplicateGroup>> out;
  for (DuplicateGroup& group : groups) {
    (group.is_auto ? out.first : out.second).push_back(std::move(group));
  }
  return out;
}

std::vector<RemoveRequest> collect_auto_removals(std::span<const DuplicateGroup> groups) {
  std::vector<RemoveRequest> out;
  for (const DuplicateGroup& group : groups) {
    if (group.files.empty()) continue;
    RemoveRequest request{group.files.front().path, {}};
    for (std::size_t i = 1; i < group.files.size(); ++i) {
      request.remove.push_back(group.files[i].path);
    }
    out.push_back(std::move(request));
  }
  return out;
}

Result<std::optional<trash::BulkResult>> auto_remove_duplicates(
    db::Database& db, trash::TrashContext& context, const SearchScope& scope,
    std::chrono::system_clock::time_point now) {
  if (auto summary = load_duplicate_summary(db)) {
    if (auto at = parse_rfc3339(summary->at); at && now - *at < kWeeklyPause) {
      return std::optional<trash::BulkResult>{};
    }
  }
  DuplicateReport report = TRY(find_duplicates(db, scope));
  auto [auto_groups, others] = split_auto_groups(std::move(report.groups));
  const auto requests = collect_auto_removals(auto_groups);
  trash::BulkResult outcome;
  if (!requests.empty()) outcome = TRY(remove_duplicates(context, scope, requests));
  report.groups = std::move(others);
  report.total_recoverable = 0;
  for (const DuplicateGroup& group : report.groups) report.total_recoverable += group.recoverable;
  save_duplicate_report(db, report);
  return std::optional<trash::BulkResult>(std::move(outcome));
}

bool weekly_duplicates_enabled(db::Database& db) {
  auto value = settings::read_setting_in_weekly_duplicates(db, kWeeklyKey);
  return !(value && *value && **value == "0");
}

}  // namespace quib::duplicates
