// The windowed start: the WebKitGTK window on Linux; on Windows, until it has a window host of
// its own, the loopback host opened in the user's browser.
#include "lib/start_app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "lib/app_setup.h"
#include "lib/application.h"
#include "platform/threads.h"
#if defined(_WIN32)
#include "lib/host/web/web_host.h"
#include "platform/platform.h"
#include "platform/windows/windows_file_dialogs.h"
#else
#include "lib/host/webkit/window.h"
#endif

namespace quib::app {

#if defined(_WIN32)

int start_app() {
  auto token = host::web::random_token();
  if (!token) {
    std::fprintf(stderr, "%s: %s\n", std::string(kStartFailed).c_str(), token.error().text().c_str());
    return kStartFailedExitCode;
  }
  Application app;
  auto set_up = app_setup(app);
  if (!set_up) {
    std::fprintf(stderr, "%s: %s\n", std::string(kStartFailed).c_str(), set_up.error().c_str());
    return 1;
  }
  // The interface's file dialogs are the shell's own.
  host::web::WebHost host(app, *token, platform::windows::show_file_dialog);
  auto port = host.bind(0);
  if (!port) {
    std::fprintf(stderr, "%s: no se pudo abrir el puerto\n", std::string(kStartFailed).c_str());
    return kStartFailedExitCode;
  }
  // The token travels in the fragment, which the browser never sends to the server.
  const std::string address =
      "http://127.0.0.1:" + std::to_string(*port) + "/#token=" + *token;
  if (auto opened = os().processes().shell_open(address, ""); !opened) {
    std::fprintf(stderr, "%s: %s\n", std::string(kStartFailed).c_str(), opened.error().text().c_str());
    return kStartFailedExitCode;
  }
  host.serve();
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
