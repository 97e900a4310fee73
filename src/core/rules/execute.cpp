// Rule execution: one journal run per rule run, one action per item, the trash and the
// delete-at-once primitives doing the guarding and the journalling.
#include "core/rules/execute.h"

#include <fmt/format.h>

#include <cmath>

#include "base/text.h"
#include "core/trash/file_ops.h"
#include "core/trash/send_to_trash.h"
#include "platform/platform.h"

namespace quib::rules {
namespace {

constexpr std::string_view kRecycleBinDataReason = "Datos del elemento de la Papelera de reciclaje";
constexpr std::string_view kTempReason = "Temporal antiguo";

// The bytes an item freed, nothing when everything was in use, or its failure.
Result<std::optional<std::uint64_t>> remove_item(trash::TrashContext& context, std::int64_t run_id,
                                                 const CleanupRule& rule, const CleanupItem& item,
                                                 const std::string& reason) {
  // Looked at again on the disk: an item that became a cloud placeholder since the plan is left
  // alone, as one in use is (moving it could delete it from the cloud, and frees nothing).
  if (auto own = os().files().stat(item.path, platform::Follow::NoLinks);
      own && own->is_cloud_placeholder()) {
    return std::optional<std::uint64_t>{};
  }
  if (rule.action == RuleAction::trash) {
    TRY(trash::send_to_trash(context, run_id, item.path, reason));
    return std::optional<std::uint64_t>(item.bytes);
  }
  auto freed = TRY(trash::delete_temporary_files(context, run_id, item.path, reason));
  if (!freed) return std::optional<std::uint64_t>{};
  // The companion goes only once its item is gone: a folder partly in use keeps the rest, and
  // without its companion the Recycle Bin would never list it, nor this rule clean it, again.
  if (item.info_path && !os().files().stat(item.path, platform::Follow::NoLinks)) {
    // The companion only describes the item; whatever happens to it, the item is gone.
    (void)trash::delete_temporary_files(context, run_id, *item.info_path, kRecycleBinDataReason);
  }
  return std::optional<std::uint64_t>(freed->bytes);
}

}  // namespace

std::string days_text(double days) {
  if (!std::isfinite(days) || days != std::floor(days)) return fmt::format("{:.1f} días", days);
  if (days == 1) return "1 día";
  return fmt::format("{} días", static_cast<std::int64_t>(days));
}

std::string rule_item_reason(const CleanupRule& rule, const CleanupItem& item,
                             std::string_view days) {
  const std::string_view key = rule.key ? std::string_view(*rule.key) : std::string_view();
  if (key == kScreenshotsKey) return fmt::format("Captura o grabación de más de {}", days);
  if (key == kDownloadsKey) return fmt::format("Descarga de más de {} (desde que llegó)", days);
  if (key == kRecycleBinKey) {
    if (item.original) {
      return fmt::format("Llevaba más de {} en la Papelera de reciclaje ({})", days,
                         *item.original);
    }
    return fmt::format("Llevaba más de {} en la Papelera de reciclaje", days);
  }
  if (key == kUserTempKey || key == kSystemTempKey) return std::string(kTempReason);
  return fmt::format("Regla «{}»: más de {}", rule.name, days);
}

Result<RuleRunResult> execute_rule_plan(trash::TrashContext& context, db::Database& db,
                                        const CleanupRule& rule, const RulePlan& plan,
                                        trash::RunOrigin origin) {
  RuleRunResult result;
  if (plan.items.empty()) {
    TRY(set_rule_last_run(db, rule.id));
    return result;
  }
  const std::int64_t run_id =
      TRY(trash::start_run(context, origin, rule.id, "Limpieza: " + rule.name));
  result.run_id = run_id;
  const std::string days = days_text(rule.filter.min_age_days);
  // Refusals write no action, yet they are failures of this run: the history counts them too.
  trash::UnrecordedFailures refused;
  for (const CleanupItem& item : plan.items) {
    auto removed = remove_item(context, run_id, rule, item, rule_item_reason(rule, item, days));
    if (!removed) {
      ++result.failed;
      if (!result.first_error) result.first_error = format_core_error(removed.error());
      if (trash::failed_before_action(removed.error())) ++refused.count;
      continue;
    }
    if (!*removed) continue;                        // everything was in use: left for another day
    forget_first_sighting(db, rule.id, item.path);  // a removed item left its folder
    ++result.done;
    result.bytes += **removed;
  }
  // The run is closed even when the stamp fails, so that the history never shows it unfinished.
  auto stamped = set_rule_last_run(db, rule.id);
  refused.first_error = result.first_error;
  auto finished = trash::finish_run(context, run_id, refused);
  if (!stamped) return tl::make_unexpected(CoreError(stamped.error()));
  TRY(std::move(finished));
  return result;
}

}  // namespace quib::rules
