// The elevated start and the System32 tool paths.
#include "core/tool_runners.h"

#include <fmt/format.h>

#include "base/text.h"
#include "base/win_path.h"
#include "platform/platform.h"

namespace quib::core {
namespace {

constexpr std::string_view kFallbackSystem32 = "C:\\Windows\\System32";
// GetSystemDirectoryW's buffer: a longer answer does not fit and counts as a failure.
constexpr std::size_t kSystemDirectoryBuffer = 260;

}  // namespace

Result<std::uint32_t> run_elevated(std::string_view program, std::string_view parameters) {
  auto code = os().processes().run_elevated(program, parameters, kElevatedTimeLimit);
  // The two known codes are tested before the general case, which would otherwise wrap them in the
  // not-started text and hide a declined prompt from elevated_failure_text.
  if (!code && code.error().code == win::kCancelled) return invalid(std::string(kElevationRefusedText));
  if (!code && code.error().code == platform::kToolTimedOut) {
    return invalid(std::string(kElevatedTimedOutText));
  }
  if (!code) return invalid(fmt::format(fmt::runtime(kElevatedNotStartedText), code.error().text()));
  return *code;
}

std::string elevated_failure_text(const CoreError& error, std::string_view declined) {
  // The whole error is compared, so this works only while run_elevated builds its refusal from the
  // same constant; adding detail to that text there would send a declined prompt down the other
  // path.
  if (error == CoreError::invalid(std::string(kElevationRefusedText))) return std::string(declined);
  return error.text();
}

std::string system32_path(std::string_view name) {
  std::string folder(kFallbackSystem32);
  // An answer of 259 units is kept and one of 260 falls back, as the terminating null needs a
  // place too.
  if (auto answer = os().env().system_directory();
      answer && !answer->empty() && text::utf16_length(*answer) < kSystemDirectoryBuffer) {
    folder = std::move(*answer);
  }
  return winpath::join(folder, name);
}

}  // namespace quib::core
