// The windowed start: the WebKitGTK window on Linux; on Windows the loopback host shown in
// quib.exe's WebView2 window, or opened in the user's browser when that window cannot be
// shown.
#include "lib/start_app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "lib/app_setup.h"
#include "lib/application.h"
#include "platform/threads.h"
#if defined(_WIN32)
#include <windows.h>

#include <thread>

#include "lib/host/web/web_host.h"
#include "lib/host/webview2/front_end.h"
#include "platform/platform.h"
#include "platform/windows/windows_file_dialogs.h"
#else
#include "lib/host/webkit/window.h"
#endif

namespace quib::app {

#if defined(_WIN32)

namespace {

void say_start_failed(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", std::string(kStartFailed).c_str(), text.c_str());
}

}  // namespace

int start_app() {
  // The main thread is the window's: a single-threaded apartment, as the runtime's objects
  // need, whose message loop the window runs.
  // It stays for the process's life; if it cannot be entered, the runtime fails and the
  // browser start takes over.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  auto token = host::web::random_token();
  if (!token) {
    say_start_failed(token.error().text());
    return kStartFailedExitCode;
  }
  Application app;
  auto set_up = app_setup(app);
  if (!set_up) {
    say_start_failed(set_up.error());
    return 1;
  }
  // The interface's file dialogs are the shell's own, owned by the window while it is shown.
  host::web::WebHost host(app, *token, platform::windows::show_file_dialog);
  auto port = host.bind(0);
  if (!port) {
    say_start_failed("no se pudo abrir el puerto");
    return kStartFailedExitCode;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(*port);
  // The token travels in the fragment, which the browser never sends to the server.
  const std::string address = origin + "/#token=" + *token;
  std::jthread server([&host] { host.serve(); });
  const AppConfig config;
  host::webview2::WindowRun window = host::webview2::open_window(config, address, origin);
  // Closing the window ends the process, as it does on every host.
  if (window.shown) app.quit_now(0);
  std::fprintf(stderr, host::webview2::kFallbackLine, window.failure.c_str());
  if (auto opened = os().processes().shell_open(address, ""); !opened) {
    say_start_failed(opened.error().text());
    app.quit_now(kStartFailedExitCode);
  }
  server.join();
  return 0;
}

#else

int start_app() {
  std::optional<AppConfig> config;
  std::string build_error;
  auto ran = platform::run_on_thread_with_stack(kConfigStackBytes, [&] {
    try {
      config.emplace();
    } catch (const std::exception& e) {
      build_error = e.what();
    }
  });
  if (!ran) {
    std::fprintf(stderr, "%s\n", std::string(kNoBigStackThread).c_str());
    std::abort();
  }
  if (!config) {
    std::fprintf(stderr, "%s: %s\n", std::string(kStartFailed).c_str(), build_error.c_str());
    return kStartFailedExitCode;
  }
  // Building the application: the display the window needs.
  if (auto no_display = host::webkit::open_display()) {
    std::fprintf(stderr, "%s: %s\n", std::string(kStartFailed).c_str(), no_display->c_str());
    return kStartFailedExitCode;
  }
  Application app;
  int code = host::webkit::run_window(app, *config, [&app]() -> std::optional<std::string> {
    auto set_up = app_setup(app);
    if (!set_up) return set_up.error();
    return std::nullopt;
  });
  app.quit_now(code);
}

#endif

}  // namespace quib::app
