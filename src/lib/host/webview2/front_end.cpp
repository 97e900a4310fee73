// quib.exe's window, when the runtime is there.
#include "lib/host/webview2/front_end.h"

#include <cstdio>

#include "lib/host/webview2/runtime.h"
#include "platform/platform.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_platform.h"

namespace quib::host::webview2 {

// Looks for an installed runtime, then for the profile folder, and only then fills the options and
// runs the window. Either failure returns WindowRun{false, reason} before run_window is called.
// The owner window is set while the window is being created and cleared after the run.
WindowRun open_window(const app::AppConfig& config, const std::string& start_url,
                      const std::string& origin) {
  RuntimeSearch runtime = find_runtime(installed_runtime_locations(), os().processes().is_elevated());
  if (!runtime.found) return WindowRun{false, "sin runtime de WebView2 (" + runtime.reason + ")"};
  auto profile = user_data_folder();
  if (!profile) return WindowRun{false, "no se pudo crear %LOCALAPPDATA%\\Quib\\WebView2"};
  WindowOptions options;
  options.config = config;
  options.runtime_dll = runtime.found->dll;
  options.runtime_version = platform::windows::wide(runtime.found->version);
  options.user_data_folder = *profile;
  options.start_url = start_url;
  options.origin = origin;
  options.open_outside = [](const std::string& address) {
    if (auto opened = os().processes().shell_open(address, ""); !opened) {
      std::fprintf(stderr, "Abrir en el navegador: %s\n", opened.error().text().c_str());
    }
  };
  options.on_created = [](HWND hwnd) { platform::windows::set_owner_window(hwnd); };
  // The owner is cleared whatever the result, so a later dialog is not given the handle of a
  // window that has gone.
  WindowRun run = run_window(options);
  platform::windows::set_owner_window(nullptr);
  return run;
}

}  // namespace quib::host::webview2
