// winget runs: the App Installer's alias in the user's WindowsApps folder, started by its full
// path so that nothing on the search path can stand in for it.
#include "core/programs/winget.h"

#include "base/text.h"
#include "base/win_path.h"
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
  auto run = TRY(os().processes().run(*program, full, platform::RunOptions{}));
  return WingetRun{run.exit_code, text::replace_invalid_utf8(run.out)};
}

}  // namespace quib::programs
