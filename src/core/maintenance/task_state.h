// The scheduled tasks through schtasks.exe: whether one exists and is enabled, and starting one
// at once.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quib::maintenance {

enum class FeatureState { missing = 0, enabled = 1, disabled = 2, protected_task = 3 };

// "missing", "enabled", "disabled" or "protected".
std::string_view serialize_feature_state(FeatureState state);

// Runs System32\schtasks.exe "/Query" "/TN" <name> "/XML" without a window. Exit 0: disabled
// when the text between "<Settings>" and "</Settings>" holds "<Enabled>false</Enabled>", else
// enabled. Another exit code: protected when standard error, lower-cased, says "deneg" or
// "denied", else missing. A tool that cannot be started, or that has not ended after 60 s (it is
// then ended): missing. Never fails.
FeatureState query_task_enabled(std::string_view name);

inline constexpr std::string_view kTaskStartFailed = "no se pudo lanzar la tarea «{}»";

// Runs System32\schtasks.exe "/Run" "/TN" <name> without a window and waits for the tool (not
// for the task, which the Task Scheduler starts on its own). A tool that cannot be started gives
// its error; a non-zero exit code, or a tool still running after 60 s (then ended), gives
// kTaskStartFailed with the name.
Result<void, std::string> run_task_now(std::string_view name);

}  // namespace quib::maintenance
