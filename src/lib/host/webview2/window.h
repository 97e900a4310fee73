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

// The window's first frame: `wanted` (its outer size for the configured client area) clamped to
// the monitor's work area (what the taskbar leaves), yet never below `least` (its minimum), and
// moved from `at` (where the system would put it) as little as keeps it inside that area. Where
// even the minimum does not fit, the frame starts at the work area's top left corner.
RECT first_frame(SIZE wanted, SIZE least, const RECT& work, POINT at);

struct WindowOptions {
  app::AppConfig config;            // title, size and minimum size in logical pixels
  std::wstring runtime_dll;         // a full path (runtime.h)
  // The runtime's version ("120.0.2210.91", the "pv" found): the options object's target
  // version, the oldest runtime the program works with being the one installed.
  std::wstring runtime_version;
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
// its monitor's DPI within that monitor's work area (first_frame), with a minimum of 960 × 640
// (WM_GETMINMAXINFO); the runtime is loaded from `runtime_dll` by that full path and asked for
// an environment with an options object whose target version is `runtime_version` (its other
// texts null), the environment is asked for its interface (QueryInterface) before it is used,
// its controller is created, developer tools and the default context menu are turned off, and
// the view navigates to `start_url`. Only then is the window shown, and the keyboard focus
// goes into the page (ICoreWebView2Controller::MoveFocus), as it does again each time the
// window gets the focus back (WM_SETFOCUS: Alt+Tab, a click on the taskbar). Any failure
// before the show (the window, the library, its entry point, an HRESULT, the time limit)
// destroys the window and returns the failure; nothing is shown. Before returning, what the
// runtime has already answered is taken from the message queue and let go: a view that comes
// after the start has ended is closed at once, so the runtime lets its browser process go (the
// caller keeps a message loop for what it answers later).
WindowRun run_window(const WindowOptions& options);

}  // namespace quib::host::webview2
