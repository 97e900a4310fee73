// The windowed start.
#include "lib/start_app.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "lib/app_setup.h"
#include "lib/application.h"
#include "lib/host/webkit/window.h"
#include "platform/threads.h"

namespace quib::app {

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

}  // namespace quib::app
