// quib.exe's choice of front end: its own WebView2 window when the installed runtime gives
// one, else the user's browser on the loopback host's address, as before the window existed.
#pragma once

#include <string>
#include <string_view>

#include "lib/host/app_config.h"
#include "lib/host/webview2/window.h"

namespace quib::host::webview2 {

// What standard error and the start log (start_log.h) say once when the window could not be
// shown, with the reason.
inline constexpr std::string_view kFallbackLine = "Ventana de Quib: {}; se abre el navegador";

// Finds the runtime (runtime.h; an elevated process uses the machine's install only), makes
// the runtime's profile folder and runs the window on the calling thread (a single-threaded
// apartment) until it closes. Navigations outside the interface open in the user's browser
// through the platform's ShellExecute "open". `start_url` is the loopback host's address with
// its token, `origin` its http://127.0.0.1:PORT. The result says whether the window was shown
// (and has closed since) or why not.
WindowRun open_window(const app::AppConfig& config, const std::string& start_url,
                      const std::string& origin);

}  // namespace quib::host::webview2
