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

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include "lib/host/web/page_watch.h"
#include "lib/host/web/web_host.h"
#include "lib/host/webview2/front_end.h"
#include "lib/start_log.h"
#include "platform/platform.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_file_dialogs.h"
#else
#include "lib/host/webkit/window.h"
#endif

namespace quib::app {

#if defined(_WIN32)

namespace {

// How long the browser start waits after its last page has gone, when a test asks for less
// than the minute (QUIB_TEST_BROWSER_IDLE_SECONDS, 1 to 60); anything else leaves the minute.
constexpr std::string_view kIdleSetting = "QUIB_TEST_BROWSER_IDLE_SECONDS";
// Posted to the main thread once no page has been connected for the limit.
constexpr UINT kUnattended = WM_APP + 1;

host::web::PageLimits page_limits() {
  host::web::PageLimits limits;
  auto text = os().env().variable(kIdleSetting);
  if (!text) return limits;
  int seconds = 0;
  const char* end = text->data() + text->size();
  auto read = std::from_chars(text->data(), end, seconds);
  if (read.ec == std::errc() && read.ptr == end && seconds >= 1 && seconds <= 60) {
    limits.after_last_page = std::chrono::seconds(seconds);
  }
  return limits;
}

// A failed start is said where the user looks: on standard error for a console or whoever
// reads the redirected stream, and, when the process has no console (started from Explorer,
// where that line reaches nobody), in a box titled "Quib" as well.
void say_start_failed(const std::string& text) {
  const std::string line = fmt::format("{}: {}", kStartFailed, text);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (GetConsoleWindow() == nullptr) {
    (void)MessageBoxW(nullptr, platform::windows::wide(line).c_str(), L"Quib",
                      MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  }
}

// Why the window was not shown: on standard error and in the start log of the data folder.
void say_fallback(const std::string& reason) {
  const std::string line = fmt::format(fmt::runtime(host::webview2::kFallbackLine), reason);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  auto folder = data_folder();
  if (!folder) return;
  if (auto logged = append_start_log(*folder, line); !logged) {
    std::fprintf(stderr, "Registro de arranque: %s\n", logged.error().text().c_str());
  }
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
  // The interface's file dialogs are the shell's own, owned by the window while it is shown
  // and otherwise by the window in front (the browser's).
  host::web::WebHost host(app, *token, platform::windows::show_file_dialog);
  auto port = host.bind(0);
  if (!port) {
    say_start_failed("no se pudo abrir el puerto");
    return kStartFailedExitCode;
  }
  host::web::PageWatch pages(page_limits());
  host.on_pages_changed([&pages](std::size_t connected) { pages.pages_changed(connected); });
  const std::string origin = "http://127.0.0.1:" + std::to_string(*port);
  // The token travels in the fragment, which the browser never sends to the server.
  const std::string address = origin + "/#token=" + *token;
  std::jthread server([&host] { host.serve(); });
  const AppConfig config;
  host::webview2::WindowRun window = host::webview2::open_window(config, address, origin);
  // Closing the window ends the process, as it does on every host.
  if (window.shown) app.quit_now(0);
  say_fallback(window.failure);
  if (auto opened = os().processes().shell_open(address, ""); !opened) {
    say_start_failed(opened.error().text());
    app.quit_now(kStartFailedExitCode);
  }
  // Nothing else shows that the process is there (no window, no console, no tray icon): it
  // ends once no page of it has been connected for a minute, as closing the window would. Until
  // then the main thread keeps its message loop, through which the runtime lets go of what it
  // still answers for a window that is gone.
  pages.restart();
  const DWORD main_thread = GetCurrentThreadId();
  std::jthread ender([&pages, main_thread](std::stop_token stop) {
    if (pages.wait(stop)) (void)PostThreadMessageW(main_thread, kUnattended, 0, 0);
  });
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.hwnd == nullptr && message.message == kUnattended) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  app.quit_now(0);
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
