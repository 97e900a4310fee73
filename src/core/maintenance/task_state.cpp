// The task state query. Only the task's own Settings element counts: a trigger has an Enabled
// element of its own, which says nothing about the task.
#include "core/maintenance/task_state.h"

#include <fmt/format.h>

#include "base/text.h"
#include "core/tool_runners.h"
#include "platform/platform.h"

namespace quib::maintenance {

std::string_view serialize_feature_state(FeatureState state) {
  switch (state) {
    case FeatureState::enabled:
      return "enabled";
    case FeatureState::disabled:
      return "disabled";
    case FeatureState::protected_task:
      return "protected";
    case FeatureState::missing:
      break;
  }
  return "missing";
}

namespace {

// A schtasks.exe that has not answered within this time is hung: it is ended and counts as failed.
constexpr std::chrono::seconds kSchtasksTimeLimit{60};

platform::RunOptions time_limited() {
  platform::RunOptions options;
  options.time_limit = kSchtasksTimeLimit;
  return options;
}

}  // namespace

FeatureState query_task_enabled(std::string_view name) {
  auto run = os().processes().run(core::system32_path("schtasks.exe"),
                                  {"/Query", "/TN", std::string(name), "/XML"}, time_limited());
  if (!run) return FeatureState::missing;
  if (run->exit_code != 0) {
    const std::string err = text::to_lower(text::replace_invalid_utf8(run->err));
    if (err.find("deneg") != std::string::npos || err.find("denied") != std::string::npos) {
      return FeatureState::protected_task;
    }
    return FeatureState::missing;
  }
  const std::string out = text::replace_invalid_utf8(run->out);
  // Success with no task definition at all (a schtasks.exe that prints nothing) says nothing
  // about the task: it is not taken for one that exists.
  if (out.find("<Task") == std::string::npos) return FeatureState::missing;
  constexpr std::string_view kOpen = "<Settings>";
  std::string_view settings;
  if (auto start = out.find(kOpen); start != std::string::npos) {
    settings = std::string_view(out).substr(start + kOpen.size());
    if (auto end = settings.find("</Settings>"); end != std::string_view::npos) {
      settings = settings.substr(0, end);
    }
  }
  if (settings.find("<Enabled>false</Enabled>") != std::string_view::npos) {
    return FeatureState::disabled;
  }
  return FeatureState::enabled;
}

Result<void, std::string> run_task_now(std::string_view name) {
  auto run = os().processes().run(core::system32_path("schtasks.exe"),
                                  {"/Run", "/TN", std::string(name)}, time_limited());
  if (!run && run.error().code != platform::kToolTimedOut) {
    return tl::make_unexpected(run.error().text());
  }
  if (!run || run->exit_code != 0) {
    return tl::make_unexpected(fmt::format(fmt::runtime(kTaskStartFailed), name));
  }
  return {};
}

}  // namespace quib::maintenance
