// Whether a scheduled task exists and is enabled, as schtasks.exe tells it.
#pragma once

#include <string>
#include <string_view>

namespace quib::maintenance {

enum class FeatureState { missing = 0, enabled = 1, disabled = 2, protected_task = 3 };

// "missing", "enabled", "disabled" or "protected".
std::string_view serialize_feature_state(FeatureState state);

// Runs System32\schtasks.exe "/Query" "/TN" <name> "/XML" without a window. Exit 0: disabled
// when the text between "<Settings>" and "</Settings>" holds "<Enabled>false</Enabled>", else
// enabled. Another exit code: protected when standard error, lower-cased, says "deneg" or
// "denied", else missing. A tool that cannot be started: missing. Never fails.
FeatureState query_task_enabled(std::string_view name);

}  // namespace quib::maintenance
