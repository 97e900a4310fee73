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

namespace quib::duplicates {

namespace {

// Whether the two identities name one file; two unknown identities count as one file too, since
// nothing then tells them apart.
bool same_file(const OsResult<paths::FileIdentity>& a, const OsResult<paths::FileIdentity>& b) {
  if (a && b) return *a == *b;
  return !a && !b;
}

void remove_one(trash::TrashContext& context, std::int64_t run, const SearchScope& scope,
                const std::string& keep, const std::string& kept_hash,
                const OsResult<paths::FileIdentity>& kept_identity, const std::string& path,
                RunCounts& counts) {
  if (!is_under_any_folder(scope.folders, path)) {
    counts.fail(outside_scope_text(path));
    return;
  }
  if (winpath::same_path(path, keep) || same_file(paths::file_identity(path), kept_identity)) {
    counts.fail(std::string(kSameAsKept));
    return;
  }
  auto hash = blake3_file_digest(path, DigestSpan::WholeFile);
  if (!hash) {
    counts.fail(CoreError(hash.error()).text());
    return;
  }
  if (*hash != kept_hash) {
    counts.fail(fmt::format(fmt::runtime(kNoLongerEqual), path));
    return;
  }
  auto sent =
      trash::send_to_trash(context, run, path, fmt::format(fmt::runtime(kRemoveReason), keep));
  if (!sent) {
    counts.fail(sent.error());
    return;
  }
  ++counts.result.done;
}

}  // namespace

Result<trash::BulkResult> remove_duplicates(trash::TrashContext& context, const SearchScope& scope,
                                            std::span<const RemoveRequest> requests) {
  const std::int64_t run =
      TRY(trash::start_run(context, trash::RunOrigin::Manual, std::nullopt, kRemoveRun));
  RunCounts counts;
  counts.result.run_id = run;
  for (const RemoveRequest& request : requests) {
    auto kept_hash = blake3_file_digest(request.keep, DigestSpan::WholeFile);
    if (!kept_hash) {
      for (std::size_t i = 0; i < request.remove.size(); ++i) {
        counts.fail(fmt::format(fmt::runtime(kKeptCopyGone), request.keep));
      }
      continue;
    }
    const auto kept_identity = paths::file_identity(request.keep);
    for (const std::string& path : request.remove) {
      remove_one(context, run, scope, request.keep, *kept_hash, kept_identity, path, counts);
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
