// One line of the status overview (label, level, detail, optional target), and the choice of
// the lines that the watchdog turns into a notice.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quib::status {

// In order of severity.
enum class StatusLevel { Ok, Warning, Error };

// "ok", "warning", "error".
std::string_view serialize_check_level(StatusLevel level);

// The label of the backup's item, which the watchdog never notifies.
inline constexpr std::string_view kBackupLabel = "Copia de seguridad";

struct StatusItem {
  std::string label;
  StatusLevel level = StatusLevel::Ok;
  std::string detail;
  // Only "Disco conectado" carries one: the disk's serial number.
  std::optional<std::string> target;
  bool operator==(const StatusItem&) const = default;
};

// The items whose level is error and whose label is not exactly "Copia de seguridad" (compared
// byte for byte), as references into `items` in their order. The watchdog notifies the first;
// an empty result means no notice. Touches nothing else.
std::vector<std::reference_wrapper<const StatusItem>> select_watchdog_problems(
    std::span<const StatusItem> items);

}  // namespace quib::status
