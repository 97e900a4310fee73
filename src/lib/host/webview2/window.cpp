// quib.exe's window over the WebView2 runtime.
//
// Everything here runs on the window's thread: the runtime calls its completion and event
// handlers on the thread that created the environment, from that thread's message loop, so no
// lock is needed. The handlers share the window's state through a shared pointer; once the run
// has ended they find it closed and do nothing.
#include "lib/host/webview2/window.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "lib/host/webview2/webview2_api.h"
#include "platform/windows/win_util.h"

namespace quib::host::webview2 {
namespace {

using platform::windows::narrow;
using platform::windows::wide;

// The most messages taken from the queue once the window's loop has ended.
constexpr int kQueuedAtEnd = 1024;

std::string hresult_text(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// The IUnknown of a COM object of the program's own implementing one interface: counted
// references, the object (`Self`) deleted with the last. Released, never deleted from outside:
// it has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Self, typename Interface, const IID& kIid>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete static_cast<Self*>(this);
    return left;
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// A COM object for one of the runtime's handler interfaces, calling `fn`.
template <typename Interface, const IID& kIid, typename A, typename B>
class Handler final : public ComObject<Handler<Interface, kIid, A, B>, Interface, kIid> {
 public:
  explicit Handler(std::function<HRESULT(A, B)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return fn_(a, b); }

 private:
  friend class ComObject<Handler, Interface, kIid>;
  ~Handler() = default;
  std::function<HRESULT(A, B)> fn_;
};
#pragma GCC diagnostic pop

using EnvironmentHandler =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, kIidEnvironmentCompleted,
            HRESULT, ICoreWebView2Environment*>;
using ControllerHandler =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, kIidControllerCompleted,
            HRESULT, ICoreWebView2Controller*>;
using NavigationHandler =
    Handler<ICoreWebView2NavigationStartingEventHandler, kIidNavigationStartingHandler,
            ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowHandler =
    Handler<ICoreWebView2NewWindowRequestedEventHandler, kIidNewWindowHandler, ICoreWebView2*,
            ICoreWebView2NewWindowRequestedEventArgs*>;

// A copy of `text` for the runtime, which frees it with CoTaskMemFree; null for an empty text
// (an option left unset).
HRESULT task_text(const std::wstring& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (text.empty()) return S_OK;
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), bytes);
  return S_OK;
}

// The environment's options: the runtime version the program was found with as the target
// version, nothing else (no further browser arguments, the system's language, no single
// sign-on). Only the runtime reads it; what it would set is refused. It implements no later
// version of the interface, which the runtime asks for and does without.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EnvironmentOptions final
    : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions,
                       kIidEnvironmentOptions> {
 public:
  explicit EnvironmentOptions(std::wstring target_version)
      : target_version_(std::move(target_version)) {}
  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return task_text({}, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return task_text({}, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return task_text(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (allow == nullptr) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
    return E_NOTIMPL;
  }

 private:
  friend class ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions,
                         kIidEnvironmentOptions>;
  ~EnvironmentOptions() = default;
  std::wstring target_version_;
};
#pragma GCC diagnostic pop

// Registers a handler and drops the program's own reference: the runtime keeps its own.
template <typename H, typename Fn>
HRESULT with_handler(Fn fn, std::function<HRESULT(H*)> call) {
  auto* handler = new H(std::move(fn));
  const HRESULT hr = call(handler);
  handler->Release();
  return hr;
}

struct State {
  const WindowOptions* options = nullptr;
  HWND hwnd = nullptr;
  bool running = true;
  bool shown = false;
  // Whether the page has been given the focus since the window was shown.
  bool focused = false;
  std::string failure;
  ICoreWebView2Environment* environment = nullptr;
  ICoreWebView2Controller* controller = nullptr;
  ICoreWebView2* view = nullptr;
  ~State() {
    if (view != nullptr) view->Release();
    if (controller != nullptr) controller->Release();
    if (environment != nullptr) environment->Release();
  }
};

// Ends the start: the window goes (its WM_DESTROY ends the loop) and the reason is kept.
void fail(State& state, std::string reason) {
  if (!state.running || state.shown) return;
  state.failure = std::move(reason);
  state.running = false;
  if (state.hwnd != nullptr) DestroyWindow(state.hwnd);
}

// The window's outer size for a client area of `width` × `height` logical pixels at `dpi`.
SIZE outer_size(int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

UINT dpi_of(HWND hwnd) {
  const UINT dpi = GetDpiForWindow(hwnd);
  return dpi == 0 ? 96 : dpi;
}

void fit_view(State& state) {
  if (state.controller == nullptr) return;
  RECT client{};
  GetClientRect(state.hwnd, &client);
  (void)state.controller->put_Bounds(client);
}

// The keyboard focus goes on into the page: without it the window holds the focus itself and
// Tab and typing reach nothing until the user clicks into the page.
void focus_view(State& state) {
  if (!state.shown || state.controller == nullptr) return;
  state.focused = true;
  (void)state.controller->MoveFocus(kMoveFocusProgrammatic);
}

// A view that arrives after the start has ended (it failed, ran out of time, or the window was
// closed): closed at once, so that the runtime ends what it started for it.
void close_late_view(HRESULT error, ICoreWebView2Controller* controller) {
  if (SUCCEEDED(error) && controller != nullptr) (void)controller->Close();
}

// The address an event's arguments carry; empty when they give none.
template <typename Args>
std::string address_of(Args* args) {
  LPWSTR uri = nullptr;
  if (FAILED(args->get_Uri(&uri)) || uri == nullptr) return {};
  std::string out = narrow(uri);
  CoTaskMemFree(uri);
  return out;
}

// Whether a completion brought its object; otherwise the start ends with `what` and the code.
bool completed(State& state, HRESULT error, const void* result, const char* what) {
  if (!state.running) return false;
  if (SUCCEEDED(error) && result != nullptr) return true;
  fail(state, what + hresult_text(FAILED(error) ? error : E_POINTER));
  return false;
}

void open_outside(const State& state, const std::string& address) {
  if (state.options->open_outside) state.options->open_outside(address);
}

HRESULT on_navigation(const std::shared_ptr<State>& state,
                      ICoreWebView2NavigationStartingEventArgs* args) {
  if (args == nullptr) return E_POINTER;
  const std::string address = address_of(args);
  const NavigationTarget target = navigation_target(address, state->options->origin);
  if (target == NavigationTarget::kStay) return S_OK;
  (void)args->put_Cancel(TRUE);
  if (target == NavigationTarget::kOutside) open_outside(*state, address);
  return S_OK;
}

HRESULT on_new_window(const std::shared_ptr<State>& state,
                      ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (args == nullptr) return E_POINTER;
  const std::string address = address_of(args);
  // The program has one window: no page opens another. A link meant for one opens in the
  // browser unless it is the interface itself.
  (void)args->put_Handled(TRUE);
  if (navigation_target(address, state->options->origin) == NavigationTarget::kOutside) {
    open_outside(*state, address);
  }
  return S_OK;
}

// The view is ready: settings, handlers, bounds, the start page; then the window is shown.
HRESULT on_controller(const std::shared_ptr<State>& state, HRESULT error,
                      ICoreWebView2Controller* controller) {
  if (!state->running) {
    close_late_view(error, controller);
    return S_OK;
  }
  if (!completed(*state, error, controller, "el runtime no creó la vista: ")) return S_OK;
  controller->AddRef();
  state->controller = controller;
  auto step = [&](const char* what, HRESULT hr) {
    if (SUCCEEDED(hr)) return true;
    fail(*state, std::string(what) + ": " + hresult_text(hr));
    return false;
  };
  if (!step("get_CoreWebView2", controller->get_CoreWebView2(&state->view))) return S_OK;
  if (state->view == nullptr) return step("get_CoreWebView2", E_POINTER), S_OK;
  ICoreWebView2Settings* settings = nullptr;
  if (!step("get_Settings", state->view->get_Settings(&settings))) return S_OK;
  if (settings == nullptr) return step("get_Settings", E_POINTER), S_OK;
  const bool set = step("put_AreDevToolsEnabled", settings->put_AreDevToolsEnabled(FALSE)) &&
                   step("put_AreDefaultContextMenusEnabled",
                        settings->put_AreDefaultContextMenusEnabled(FALSE));
  settings->Release();
  if (!set) return S_OK;
  ICoreWebView2* view = state->view;
  EventToken token{};
  std::weak_ptr<State> weak = state;
  if (!step("add_NavigationStarting",
            with_handler<NavigationHandler>(
                [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                  auto alive = weak.lock();
                  return alive ? on_navigation(alive, args) : S_OK;
                },
                std::function<HRESULT(NavigationHandler*)>([&](NavigationHandler* h) {
                  return view->add_NavigationStarting(h, &token);
                })))) {
    return S_OK;
  }
  if (!step("add_NewWindowRequested",
            with_handler<NewWindowHandler>(
                [weak](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                  auto alive = weak.lock();
                  return alive ? on_new_window(alive, args) : S_OK;
                },
                std::function<HRESULT(NewWindowHandler*)>([&](NewWindowHandler* h) {
                  return view->add_NewWindowRequested(h, &token);
                })))) {
    return S_OK;
  }
  RECT client{};
  GetClientRect(state->hwnd, &client);
  if (!step("put_Bounds", controller->put_Bounds(client))) return S_OK;
  if (!step("put_IsVisible", controller->put_IsVisible(TRUE))) return S_OK;
  if (!step("Navigate", view->Navigate(wide(state->options->start_url).c_str()))) return S_OK;
  KillTimer(state->hwnd, kStartTimer);
  state->shown = true;
  // Shown and activated, the window gets WM_SETFOCUS and hands the focus to the page; when the
  // system did not give it the focus on the way, the page is asked to take it all the same.
  ShowWindow(state->hwnd, SW_SHOWNORMAL);
  UpdateWindow(state->hwnd);
  if (!state->focused) focus_view(*state);
  if (state->options->on_shown) state->options->on_shown(state->hwnd);
  return S_OK;
}

HRESULT on_environment(const std::shared_ptr<State>& state, HRESULT error,
                       ICoreWebView2Environment* environment) {
  if (!completed(*state, error, environment, "el runtime no creó su entorno: ")) return S_OK;
  // The object comes through an entry point of the runtime's own, not the loader's: it is
  // asked for the interface the program calls instead of being taken for it.
  ICoreWebView2Environment* checked = nullptr;
  const HRESULT asked =
      environment->QueryInterface(kIidEnvironment, reinterpret_cast<void**>(&checked));
  if (FAILED(asked) || checked == nullptr) {
    if (checked != nullptr) checked->Release();
    fail(*state, "el entorno del runtime no es ICoreWebView2Environment: " +
                     hresult_text(FAILED(asked) ? asked : E_POINTER));
    return S_OK;
  }
  state->environment = checked;
  std::weak_ptr<State> weak = state;
  const HRESULT hr = with_handler<ControllerHandler>(
      [weak](HRESULT result, ICoreWebView2Controller* controller) {
        auto alive = weak.lock();
        if (!alive) {
          close_late_view(result, controller);
          return S_OK;
        }
        return on_controller(alive, result, controller);
      },
      std::function<HRESULT(ControllerHandler*)>([&](ControllerHandler* h) {
        return checked->CreateCoreWebView2Controller(state->hwnd, h);
      }));
  if (FAILED(hr)) fail(*state, "CreateCoreWebView2Controller: " + hresult_text(hr));
  return S_OK;
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(hwnd, message, wparam, lparam);
  const app::AppConfig& config = state->options->config;
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      const SIZE least = outer_size(config.min_width, config.min_height, dpi_of(hwnd));
      info->ptMinTrackSize = POINT{least.cx, least.cy};
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the same logical size on the new monitor.
      const auto* rect = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, rect->left, rect->top, rect->right - rect->left,
                   rect->bottom - rect->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      fit_view(*state);
      return 0;
    case WM_SETFOCUS:
      focus_view(*state);
      return 0;
    case WM_TIMER:
      if (wparam == kStartTimer) {
        KillTimer(hwnd, kStartTimer);
        fail(*state, "el runtime no dio la vista a tiempo");
        return 0;
      }
      break;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      if (state->controller != nullptr) (void)state->controller->Close();
      state->running = false;
      state->hwnd = nullptr;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

bool register_class(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = window_proc;
  wc.hInstance = instance;
  // quib.exe's icon is its resource 1; a test binary has none and gets the default one.
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  wc.lpszClassName = kWindowClass;
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Creates the hidden window at its size; false (with the failure kept) when it cannot.
bool create_window(State& state) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!register_class(instance)) {
    state.failure = "no se pudo registrar la clase de la ventana: " + std::to_string(GetLastError());
    return false;
  }
  const app::AppConfig& config = state.options->config;
  HWND hwnd = CreateWindowExW(0, kWindowClass, wide(config.window_title).c_str(),
                              WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (hwnd == nullptr) {
    state.failure = "no se pudo crear la ventana: " + std::to_string(GetLastError());
    return false;
  }
  state.hwnd = hwnd;
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  // The first frame at the monitor's DPI, within what its taskbar leaves: 1200 × 780 is taller
  // than a 1366 × 768 screen's work area, and than a 1920 × 1080 one's at 150 %.
  const UINT dpi = dpi_of(hwnd);
  RECT placed{};
  GetWindowRect(hwnd, &placed);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
    work = monitor.rcWork;
  }
  const RECT frame = first_frame(outer_size(config.width, config.height, dpi),
                                 outer_size(config.min_width, config.min_height, dpi), work,
                                 POINT{placed.left, placed.top});
  SetWindowPos(hwnd, nullptr, frame.left, frame.top, frame.right - frame.left,
               frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  return true;
}

// Loads the runtime by its full path and asks it for an environment.
void start_runtime(const std::shared_ptr<State>& state) {
  const WindowOptions& options = *state->options;
  // The folder of the library itself and System32 only: nothing from the current folder, the
  // executable's folder or PATH.
  HMODULE module = LoadLibraryExW(options.runtime_dll.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    fail(*state, "no se pudo cargar " + narrow(options.runtime_dll) + ": " +
                     std::to_string(GetLastError()));
    return;
  }
  // The library stays loaded for the process's life: the runtime's objects live in it.
  auto entry = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(module, kEntryPoint)));
  if (entry == nullptr) {
    fail(*state, narrow(options.runtime_dll) + " no exporta " + kEntryPoint);
    return;
  }
  std::weak_ptr<State> weak = state;
  // The runtime takes its own reference to the options if it keeps them.
  auto* environment_options = new EnvironmentOptions(options.runtime_version);
  const HRESULT hr = with_handler<EnvironmentHandler>(
      [weak](HRESULT result, ICoreWebView2Environment* environment) {
        auto alive = weak.lock();
        return alive ? on_environment(alive, result, environment) : S_OK;
      },
      std::function<HRESULT(EnvironmentHandler*)>([&](EnvironmentHandler* h) {
        return entry(true, 0, options.user_data_folder.c_str(), environment_options, h);
      }));
  environment_options->Release();
  if (FAILED(hr)) fail(*state, std::string(kEntryPoint) + ": " + hresult_text(hr));
}

// Per-monitor DPI awareness, version 2 where the system has it, else version 1. Nothing
// changes when the manifest already set it (quib.exe's does): the call then fails, harmlessly.
void make_per_monitor_aware() {
  if (GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()) ==
      DPI_AWARENESS_PER_MONITOR_AWARE) {
    return;
  }
  if (!SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {
    (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE);
  }
}

}  // namespace

RECT first_frame(SIZE wanted, SIZE least, const RECT& work, POINT at) {
  const LONG width = std::max(std::min(wanted.cx, work.right - work.left), least.cx);
  const LONG height = std::max(std::min(wanted.cy, work.bottom - work.top), least.cy);
  const LONG x = std::clamp(at.x, work.left, std::max(work.left, work.right - width));
  const LONG y = std::clamp(at.y, work.top, std::max(work.top, work.bottom - height));
  return RECT{x, y, x + width, y + height};
}

NavigationTarget navigation_target(std::string_view address, std::string_view origin) {
  if (address.size() >= origin.size() && address.substr(0, origin.size()) == origin &&
      (address.size() == origin.size() || address[origin.size()] == '/')) {
    return NavigationTarget::kStay;
  }
  if (address.size() > kMaxOutsideAddress) return NavigationTarget::kDrop;
  auto starts = [&](std::string_view scheme) {
    if (address.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      const char c = address[i];
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != scheme[i]) return false;
    }
    return true;
  };
  return starts("https://") || starts("http://") ? NavigationTarget::kOutside
                                                 : NavigationTarget::kDrop;
}

WindowRun run_window(const WindowOptions& options) {
  make_per_monitor_aware();
  auto state = std::make_shared<State>();
  state->options = &options;
  if (!create_window(*state)) return WindowRun{false, state->failure};
  if (options.on_created) options.on_created(state->hwnd);
  start_runtime(state);
  // Armed once the runtime has the request: what it answers at once comes first.
  if (state->running) {
    if (options.arm_timeout) {
      options.arm_timeout(state->hwnd);
    } else {
      SetTimer(state->hwnd, kStartTimer, kStartTimeoutMs, nullptr);
    }
  }
  MSG message;
  while (state->hwnd != nullptr && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // What the runtime answered meanwhile is let go now (a view that came too late is closed),
  // and the quit message of this run is not seen by a later loop. What is queued is bounded;
  // the count only stops a queue that refills itself.
  for (int left = kQueuedAtEnd; left > 0 && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
       --left) {
    if (message.message == WM_QUIT) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  const bool shown = state->shown;
  std::string failure = shown ? std::string() : state->failure;
  if (!shown && failure.empty()) failure = "la ventana se cerró antes de mostrarse";
  return WindowRun{shown, std::move(failure)};
}

}  // namespace quib::host::webview2
