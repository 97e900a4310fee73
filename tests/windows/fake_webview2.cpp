// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the tests of quib.exe's
// window only (never shipped). It exports the runtime's entry point and serves the few methods
// the window calls, with the window's own declarations (so it shows the order of the calls and
// their thread, not that the declarations match the real runtime). Like the runtime, it answers
// the environment and controller requests later, from the calling thread's message loop.
//
// The tests drive it through its own exports: the mode (how it fails), the calls it recorded
// (the options it was given among them), the references the window still holds on its objects,
// and navigations and new-window requests as the page would start them.
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/host/webview2/webview2_api.h"

using namespace quib::host::webview2;

namespace {

enum Mode : int {
  kWorks = 0,
  kEntryFails = 1,
  kEnvironmentFails = 2,
  kControllerFails = 3,
  kControllerNeverComes = 4,
  kNavigateFails = 5,
  kEnvironmentWithoutInterface = 6,
  kControllerWhenGiven = 7,  // the view comes when the test calls fake_webview2_give_view
};

struct Call {
  std::string text;
  DWORD thread;
};

int g_mode = kWorks;
// References taken on the runtime's objects (AddRef and successful QueryInterface) and not
// released yet.
int g_references = 0;
std::vector<Call> g_calls;
std::string g_calls_text;
ICoreWebView2NavigationStartingEventHandler* g_navigation = nullptr;
ICoreWebView2NewWindowRequestedEventHandler* g_new_window = nullptr;
HWND g_async = nullptr;
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* g_view_handler = nullptr;

void record(std::string text) { g_calls.push_back({std::move(text), GetCurrentThreadId()}); }

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

LPWSTR task_copy(const wchar_t* text) {
  const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (out != nullptr) memcpy(out, text, bytes);
  return out;
}

// Runs `fn` later, from the message loop of the thread that made the request.
LRESULT CALLBACK async_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    auto* fn = reinterpret_cast<std::function<void()>*>(lparam);
    (*fn)();
    delete fn;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void later(std::function<void()> fn) {
  if (g_async == nullptr) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = async_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuibFakeWebView2";
    RegisterClassW(&wc);
    g_async = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, nullptr);
  }
  PostMessageW(g_async, WM_APP, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(fn))));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// IUnknown for objects that live as long as the library (the tests load it once), counting
// the references the window takes on them.
template <typename Interface>
struct Static : Interface {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ++g_references;
    return 2;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    --g_references;
    return 1;
  }
};

#define FAKE_UNUSED(n) \
  HRESULT STDMETHODCALLTYPE unused_##n(Unused) override { return E_NOTIMPL; }

struct Settings final : Static<ICoreWebView2Settings> {
  FAKE_UNUSED(3) FAKE_UNUSED(4) FAKE_UNUSED(5) FAKE_UNUSED(6) FAKE_UNUSED(7) FAKE_UNUSED(8)
  FAKE_UNUSED(9) FAKE_UNUSED(10) FAKE_UNUSED(11) FAKE_UNUSED(13)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
    record("put_AreDevToolsEnabled(" + std::to_string(enabled) + ")");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) override {
    record("put_AreDefaultContextMenusEnabled(" + std::to_string(enabled) + ")");
    return S_OK;
  }
} g_settings;

struct View final : Static<ICoreWebView2> {
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    record("get_Settings");
    *settings = &g_settings;
    g_settings.AddRef();  // an out pointer carries a reference, as COM's always do
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    record("Navigate(" + narrow(uri) + ")");
    return g_mode == kNavigateFails ? E_INVALIDARG : S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                   EventToken* token) override {
    record("add_NavigationStarting");
    handler->AddRef();
    g_navigation = handler;
    token->value = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                   EventToken* token) override {
    record("add_NewWindowRequested");
    handler->AddRef();
    g_new_window = handler;
    token->value = 2;
    return S_OK;
  }
  FAKE_UNUSED(4) FAKE_UNUSED(6) FAKE_UNUSED(8) FAKE_UNUSED(9) FAKE_UNUSED(10) FAKE_UNUSED(11)
  FAKE_UNUSED(12) FAKE_UNUSED(13) FAKE_UNUSED(14) FAKE_UNUSED(15) FAKE_UNUSED(16) FAKE_UNUSED(17)
  FAKE_UNUSED(18) FAKE_UNUSED(19) FAKE_UNUSED(20) FAKE_UNUSED(21) FAKE_UNUSED(22) FAKE_UNUSED(23)
  FAKE_UNUSED(24) FAKE_UNUSED(25) FAKE_UNUSED(26) FAKE_UNUSED(27) FAKE_UNUSED(28) FAKE_UNUSED(29)
  FAKE_UNUSED(30) FAKE_UNUSED(31) FAKE_UNUSED(32) FAKE_UNUSED(33) FAKE_UNUSED(34) FAKE_UNUSED(35)
  FAKE_UNUSED(36) FAKE_UNUSED(37) FAKE_UNUSED(38) FAKE_UNUSED(39) FAKE_UNUSED(40) FAKE_UNUSED(41)
  FAKE_UNUSED(42) FAKE_UNUSED(43)
} g_view;

struct Controller final : Static<ICoreWebView2Controller> {
  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    *visible = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    record("put_IsVisible(" + std::to_string(visible) + ")");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    record("put_Bounds(" + std::to_string(bounds.right - bounds.left) + "x" +
           std::to_string(bounds.bottom - bounds.top) + ")");
    return S_OK;
  }
  FAKE_UNUSED(7) FAKE_UNUSED(8) FAKE_UNUSED(9) FAKE_UNUSED(10) FAKE_UNUSED(11)
  HRESULT STDMETHODCALLTYPE MoveFocus(MoveFocusReason reason) override {
    record("MoveFocus(" + std::to_string(static_cast<int>(reason)) + ")");
    return S_OK;
  }
  FAKE_UNUSED(13) FAKE_UNUSED(14) FAKE_UNUSED(15) FAKE_UNUSED(16) FAKE_UNUSED(17) FAKE_UNUSED(18)
  FAKE_UNUSED(19) FAKE_UNUSED(20) FAKE_UNUSED(21) FAKE_UNUSED(22) FAKE_UNUSED(23)
  HRESULT STDMETHODCALLTYPE Close() override {
    record("Close");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    record("get_CoreWebView2");
    *view = &g_view;
    g_view.AddRef();
    return S_OK;
  }
} g_controller;

struct Environment final : Static<ICoreWebView2Environment> {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    const bool known = IsEqualIID(iid, kIidEnvironment) || IsEqualIID(iid, IID_IUnknown);
    record(std::string("QueryInterface(") +
           (IsEqualIID(iid, kIidEnvironment) ? "ICoreWebView2Environment" : "other") + ")");
    if (!known || g_mode == kEnvironmentWithoutInterface) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<ICoreWebView2Environment*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    char title[64] = {};
    GetWindowTextA(parent, title, sizeof title);
    record(std::string("CreateCoreWebView2Controller(") + title + ")");
    if (g_mode == kControllerNeverComes) return S_OK;
    handler->AddRef();
    if (g_mode == kControllerWhenGiven) {
      g_view_handler = handler;
      return S_OK;
    }
    later([handler] {
      if (g_mode == kControllerFails) {
        handler->Invoke(E_UNEXPECTED, nullptr);
      } else {
        handler->Invoke(S_OK, &g_controller);
      }
      handler->Release();
    });
    return S_OK;
  }
} g_environment;

struct NavigationArgs final : Static<ICoreWebView2NavigationStartingEventArgs> {
  const wchar_t* uri = L"";
  BOOL cancel = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = task_copy(uri);
    return S_OK;
  }
  FAKE_UNUSED(4) FAKE_UNUSED(5) FAKE_UNUSED(6) FAKE_UNUSED(7)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value;
    return S_OK;
  }
};

struct NewWindowArgs final : Static<ICoreWebView2NewWindowRequestedEventArgs> {
  const wchar_t* uri = L"";
  BOOL handled = FALSE;
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
    *out = task_copy(uri);
    return S_OK;
  }
  FAKE_UNUSED(4) FAKE_UNUSED(5)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value;
    return S_OK;
  }
};

#pragma GCC diagnostic pop

// What the runtime reads of the options it is given, as the runtime asks for them: "null"
// without any; else the four values of ICoreWebView2EnvironmentOptions, a null text as "(null)".
std::string read_options(IUnknown* options) {
  if (options == nullptr) return "null";
  ICoreWebView2EnvironmentOptions* read = nullptr;
  if (FAILED(options->QueryInterface(kIidEnvironmentOptions, reinterpret_cast<void**>(&read))) ||
      read == nullptr) {
    return "no ICoreWebView2EnvironmentOptions";
  }
  LPWSTR version = nullptr;
  LPWSTR arguments = nullptr;
  LPWSTR language = nullptr;
  BOOL single_sign_on = TRUE;
  const bool got = SUCCEEDED(read->get_TargetCompatibleBrowserVersion(&version)) &&
                   SUCCEEDED(read->get_AdditionalBrowserArguments(&arguments)) &&
                   SUCCEEDED(read->get_Language(&language)) &&
                   SUCCEEDED(read->get_AllowSingleSignOnUsingOSPrimaryAccount(&single_sign_on));
  std::string out = got ? "version " + narrow(version) + " arguments " + narrow(arguments) +
                              " language " + narrow(language) + " sso " +
                              std::to_string(single_sign_on)
                        : "options that fail";
  CoTaskMemFree(version);
  CoTaskMemFree(arguments);
  CoTaskMemFree(language);
  read->Release();
  return out;
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  record("CreateWebViewEnvironmentWithOptionsInternal(" + std::to_string(check_running_instance) +
         "," + std::to_string(runtime_kind) + "," + narrow(user_data_folder) + "," +
         read_options(options) + ")");
  if (g_mode == kEntryFails) return E_FAIL;
  handler->AddRef();
  later([handler] {
    if (g_mode == kEnvironmentFails) {
      handler->Invoke(E_ACCESSDENIED, nullptr);
    } else {
      handler->Invoke(S_OK, &g_environment);
    }
    handler->Release();
  });
  return S_OK;
}

// Forgets the calls and handlers and sets how the next start fails.
__declspec(dllexport) void fake_webview2_reset(int mode) {
  g_mode = mode;
  g_references = 0;
  g_calls.clear();
  if (g_navigation != nullptr) g_navigation->Release();
  if (g_new_window != nullptr) g_new_window->Release();
  if (g_view_handler != nullptr) g_view_handler->Release();
  g_navigation = nullptr;
  g_new_window = nullptr;
  g_view_handler = nullptr;
}

// The view held back in kControllerWhenGiven, given now: 1 when one was asked for.
__declspec(dllexport) int fake_webview2_give_view() {
  if (g_view_handler == nullptr) return 0;
  auto* handler = std::exchange(g_view_handler, nullptr);
  handler->Invoke(S_OK, &g_controller);
  handler->Release();
  return 1;
}

// The calls so far, one line each: "<call> <thread id>".
__declspec(dllexport) const char* fake_webview2_calls() {
  g_calls_text.clear();
  for (const Call& call : g_calls) g_calls_text += call.text + " " + std::to_string(call.thread) + "\n";
  return g_calls_text.c_str();
}

// The references the window has taken on the runtime's objects and not given back.
__declspec(dllexport) int fake_webview2_references() { return g_references; }

// A navigation the page starts: 1 when the window cancelled it, 0 when not, -1 without handler.
__declspec(dllexport) int fake_webview2_navigate(const wchar_t* uri) {
  if (g_navigation == nullptr) return -1;
  NavigationArgs args;
  args.uri = uri;
  g_navigation->Invoke(&g_view, &args);
  return args.cancel ? 1 : 0;
}

// A new window the page asks for: 1 when the window handled it (no new window), 0 when not.
__declspec(dllexport) int fake_webview2_new_window(const wchar_t* uri) {
  if (g_new_window == nullptr) return -1;
  NewWindowArgs args;
  args.uri = uri;
  g_new_window->Invoke(&g_view, &args);
  return args.handled ? 1 : 0;
}

}  // extern "C"
