// winget runs: the App Installer's alias in the user's WindowsApps folder, started by its full
// path so that nothing on the search path can stand in for it.
#include "core/programs/winget.h"

#include "base/text.h"
#include "base/win_path.h"
#include "core/programs/program_runs.h"
#include "platform/platform.h"

namespace quib::programs {

std::optional<std::string> winget_path() {
  auto local = os().env().known_folder(platform::KnownFolder::LocalAppData);
  if (!local) return std::nullopt;
  return winpath::join(*local, "Microsoft\\WindowsApps\\winget.exe");
}

OsResult<WingetRun> run_winget(const std::vector<std::string>& args) {
  auto program = winget_path();
  if (!program) return fail(OsError{win::kFileNotFound, "winget"});
  std::vector<std::string> full = args;
  full.emplace_back(kWingetAcceptSources);
  full.emplace_back(kWingetNoInteractivity);
  platform::RunOptions options;
  const bool query = !args.empty() && (args.front() == "list" || args.front() == "show");
  options.time_limit = query ? kWingetQueryLimit : kWingetInstallLimit;
  options.output_limit = kToolOutputLimit;
  auto run = TRY(os().processes().run(*program, full, options));
  return WingetRun{run.exit_code, text::replace_invalid_utf8(run.out)};
}

}  // namespace quib::programs
