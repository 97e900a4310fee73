// The status levels' texts and the watchdog's choice of problems.
#include "core/status/status_item.h"

namespace quib::status {

std::string_view serialize_check_level(StatusLevel level) {
  switch (level) {
    case StatusLevel::Ok:
      return "ok";
    case StatusLevel::Warning:
      return "warning";
    case StatusLevel::Error:
      return "error";
  }
  return "ok";
}

std::vector<std::reference_wrapper<const StatusItem>> select_watchdog_problems(
    std::span<const StatusItem> items) {
  std::vector<std::reference_wrapper<const StatusItem>> kept;
  for (const StatusItem& item : items) {
    // The backup's own error has its own notice; the watchdog leaves it out.
    if (item.level == StatusLevel::Error && item.label != kBackupLabel) kept.emplace_back(item);
  }
  return kept;
}

}  // namespace quib::status
