// quib.exe's window: a Win32 top-level window that holds a WebView2 view of the interface the
// loopback host serves on 127.0.0.1. The bridge, the events and their limits stay the loopback
// host's; the window adds only the frame, the runtime, and where navigations may go.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "lib/host/app_config.h"

namespace quib::host::webview2 {

inline constexpr const wchar_t* kWindowClass = L"QuibVentana";
// How long the runtime may take to give the view before the browser start takes over.
inline constexpr UINT kStartTimeoutMs = 30'000;
inline constexpr UINT_PTR kStartTimer = 1;

// Where a navigation of the view may go: the interface's own origin stays in the window, an
// http or https address elsewhere opens in the user's browser, anything else (file:, a custom
// scheme, an address longer than kMaxOutsideAddress) goes nowhere.
enum class NavigationTarget { kStay, kOutside, kDrop };
inline constexpr std::size_t kMaxOutsideAddress = 8192;
// `origin` is "http://127.0.0.1:PORT"; the address stays when it is that origin followed by
// "/" (or by nothing), compared exactly.
NavigationTarget navigation_target(std::string_view address, std::string_view origin);

struct WindowOptions {
  app::AppConfig config;            // title, size and minimum size in logical pixels
  std::wstring runtime_dll;         // a full path (runtime.h)
  std::wstring user_data_folder;
  std::string start_url;            // http://127.0.0.1:PORT/#token=…
  std::string origin;               // http://127.0.0.1:PORT
  // Opens an address in the user's browser (an http or https one only).
  std::function<void(const std::string&)> open_outside;
  // Arms the start's time limit on the window: by default a timer of kStartTimeoutMs whose
  // WM_TIMER (kStartTimer) ends the start; tests post that message themselves.
  std::function<void(HWND)> arm_timeout;
  // Called on the window's thread once the window exists (still hidden): the file dialogs and
  // elevation prompts take it as their owner.
  std::function<void(HWND)> on_created;
  // Called on the window's thread right after the window is shown (tests drive it from there).
  std::function<void(HWND)> on_shown;
};

struct WindowRun {
  bool shown = false;       // the window was shown and has been closed since
  std::string failure;      // otherwise: the step that failed, for the log
};

// Runs the window on the calling thread, which must be a single-threaded apartment, until it
// is closed. The process is made per-monitor DPI aware (the manifest already says so for
// quib.exe). The window is created hidden, sized 1200 × 780 logical pixels of client area at
// its monitor's DPI, with a minimum of 960 × 640 (WM_GETMINMAXINFO); the runtime is loaded from
// `runtime_dll` by that full path, its environment and controller are created, developer tools
// and the default context menu are turned off, and the view navigates to `start_url`. Only
// then is the window shown. Any failure before that (the window, the library, its entry point,
// an HRESULT, the time limit) destroys the window and returns the failure; nothing is shown.
WindowRun run_window(const WindowOptions& options);

}  // namespace quib::host::webview2
