// quib.exe's WebView2 window under Wine: finding the runtime in registry entries and folders
// the test writes, where navigations go, the first frame on a small screen, the window itself
// (size, minimum, options, focus, message loop) over the stand-in runtime (fake_webview2.cpp),
// and the fall-back to the browser on each failed step before the window is shown, with
// everything taken of the runtime given back.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "lib/host/webview2/front_end.h"
#include "lib/host/webview2/runtime.h"
#include "lib/host/webview2/window.h"
#include "platform/platform.h"
#include "platform/windows/win_util.h"
#include "support/test_machine.h"

namespace quib::host::webview2 {
namespace {

using platform::windows::narrow;

constexpr const wchar_t* kVersion = L"120.0.2210.91";
constexpr const wchar_t* kDllInVersion = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";

std::wstring own_folder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path);
  return text.substr(0, text.find_last_of(L'\\'));
}

// A fresh folder under the temporary folder, removed with its contents at the end.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& name) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"quib-" + name + L"-" + std::to_wstring(GetCurrentProcessId());
    remove();
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() { remove(); }
  const std::wstring& path() const { return path_; }

 private:
  void remove() {
    std::wstring from = path_ + L'\0';
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
  }
  std::wstring path_;
};

void make_folders(const std::wstring& path) {
  for (std::size_t at = path.find(L'\\', 3); ; at = path.find(L'\\', at + 1)) {
    CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    if (at == std::wstring::npos) return;
  }
}

// Copies `dll` to where the runtime of `version` under `root` keeps its library.
std::wstring install(const std::wstring& root, const std::wstring& version, const std::wstring& dll) {
  const std::wstring target = root + L"\\" + version + kDllInVersion;
  make_folders(target.substr(0, target.find_last_of(L'\\')));
  EXPECT_TRUE(CopyFileW(dll.c_str(), target.c_str(), FALSE)) << narrow(target);
  return target;
}

std::wstring fake_dll() { return own_folder() + L"\\fake-webview2\\EmbeddedBrowserWebView.dll"; }

// A registry key under HKCU for the test's "pv" values, removed at the end.
class ScratchKey {
 public:
  ScratchKey() : path_(L"Software\\QuibTests\\WebView2-" + std::to_wstring(GetCurrentProcessId())) {
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  ~ScratchKey() { RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str()); }
  std::wstring sub(const std::wstring& name) const { return path_ + L"\\" + name; }
  void set_version(const std::wstring& name, const std::wstring& pv) const {
    const auto bytes = static_cast<DWORD>((pv.size() + 1) * sizeof(wchar_t));
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, sub(name).c_str(), L"pv", REG_SZ, pv.c_str(), bytes),
              ERROR_SUCCESS);
  }

 private:
  std::wstring path_;
};

TEST(WebView2Runtime, OnlyFourNumbersNameAVersionThatBecomesAPath) {
  const struct {
    const wchar_t* pv;
    bool valid;
  } cases[] = {
      {L"120.0.2210.91", true},  {L"1.0.0.0", true},         {L"0.0.0.0", false},
      {L"", false},              {L"120.0.2210", false},     {L"1.2.3.4.5", false},
      {L"..\\..\\evil", false},  {L"1.2.3.4\\..\\x", false}, {L"123456.0.0.1", false},
      {L" 1.2.3.4", false},      {L"1..2.3", false},         {L"1.2.3.", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_runtime_version(c.pv), c.valid) << narrow(c.pv);
  }
}

// Two installs (machine, then user) as registry values and folders the test writes.
TEST(WebView2Runtime, TheFirstInstallWithAVersionAndItsLibraryIsTaken) {
  ScratchFolder folder(L"runtime");
  ScratchKey key;
  const std::wstring dll = own_folder() + L"\\quib_beside.dll";
  enum class Pv { kNone, kGood, kZero, kEscaping };
  struct Install {
    Pv pv;
    bool has_dll;
  };
  const struct {
    const char* name;
    Install machine, user;
    bool elevated;
    const char* found;  // the install taken, or nullptr
    const char* reason;
  } cases[] = {
      {"both there", {Pv::kGood, true}, {Pv::kGood, true}, false, "HKLM", ""},
      {"machine without a version", {Pv::kNone, false}, {Pv::kGood, true}, false, "HKCU", ""},
      {"machine's library missing", {Pv::kGood, false}, {Pv::kGood, true}, false, "HKCU", ""},
      {"machine half removed", {Pv::kZero, true}, {Pv::kGood, true}, false, "HKCU", ""},
      {"an escaping version", {Pv::kEscaping, true}, {Pv::kNone, false}, false, nullptr,
       "HKLM: versión no válida; HKCU: sin versión"},
      {"elevated, user's only", {Pv::kNone, false}, {Pv::kGood, true}, true, nullptr,
       "HKLM: sin versión; HKCU: no se usa en un proceso elevado"},
      {"none", {Pv::kNone, false}, {Pv::kNone, false}, false, nullptr,
       "HKLM: sin versión; HKCU: sin versión"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring base = folder.path() + L"\\" + std::to_wstring(++n);
    std::vector<RuntimeLocation> locations;
    std::vector<std::wstring> expected_dll;
    for (const auto& [install_case, name] :
         {std::pair{c.machine, std::string("HKLM")}, std::pair{c.user, std::string("HKCU")}}) {
      const std::wstring tag = std::to_wstring(n) + platform::windows::wide(name);
      const std::wstring root = base + L"\\" + platform::windows::wide(name) + L"\\Application";
      make_folders(root);
      const std::wstring pv = install_case.pv == Pv::kGood       ? kVersion
                              : install_case.pv == Pv::kZero     ? L"0.0.0.0"
                              : install_case.pv == Pv::kEscaping ? L"..\\planted"
                                                                 : L"";
      if (install_case.pv != Pv::kNone) key.set_version(tag, pv);
      // A library where the version points, also for the refused ones: they must stay refused.
      if (install_case.has_dll) install(root, pv, dll);
      expected_dll.push_back(root + L"\\" + pv + kDllInVersion);
      locations.push_back({HKEY_CURRENT_USER, key.sub(tag), root, name == "HKCU", name});
    }
    RuntimeSearch search = find_runtime(locations, c.elevated);
    if (c.found == nullptr) {
      EXPECT_FALSE(search.found);
      EXPECT_EQ(search.reason, c.reason);
      continue;
    }
    ASSERT_TRUE(search.found) << search.reason;
    EXPECT_EQ(search.found->location, c.found);
    EXPECT_EQ(search.found->version, "120.0.2210.91");
    EXPECT_EQ(search.found->dll, expected_dll[std::string(c.found) == "HKLM" ? 0 : 1]);
  }
}

TEST(WebView2Runtime, TheMachinesInstallIsTriedBeforeTheUsers) {
  std::vector<RuntimeLocation> locations = installed_runtime_locations();
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(locations[0].root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(locations[0].clients_key,
            L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
  EXPECT_FALSE(locations[0].per_user);
  EXPECT_EQ(locations[1].root, HKEY_CURRENT_USER);
  EXPECT_TRUE(locations[1].per_user);
  wchar_t local[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"LOCALAPPDATA", local, MAX_PATH), 0u);
  EXPECT_EQ(locations[1].install_root, std::wstring(local) + L"\\Microsoft\\EdgeWebView\\Application");
  // Where the profile goes: the user's local data, never beside the executable.
  auto profile = user_data_folder();
  ASSERT_TRUE(profile);
  EXPECT_EQ(*profile, std::wstring(local) + L"\\Quib\\WebView2");
  EXPECT_NE(GetFileAttributesW(profile->c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WebView2Navigation, OnlyTheInterfaceStaysInTheWindow) {
  const std::string origin = "http://127.0.0.1:4321";
  const struct {
    std::string address;
    NavigationTarget target;
  } cases[] = {
      {"http://127.0.0.1:4321/#token=abc", NavigationTarget::kStay},
      {"http://127.0.0.1:4321", NavigationTarget::kStay},
      {"http://127.0.0.1:43210/", NavigationTarget::kOutside},
      {"http://127.0.0.1:4321.example.org/", NavigationTarget::kOutside},
      {"http://127.0.0.1:4321@example.org/", NavigationTarget::kOutside},
      {"https://example.org/ayuda", NavigationTarget::kOutside},
      {"HTTPS://example.org/", NavigationTarget::kOutside},
      {"file:///C:/Windows/win.ini", NavigationTarget::kDrop},
      {"ms-settings:storagesense", NavigationTarget::kDrop},
      {"javascript:alert(1)", NavigationTarget::kDrop},
      {"", NavigationTarget::kDrop},
      {"https://example.org/" + std::string(kMaxOutsideAddress, 'a'), NavigationTarget::kDrop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(navigation_target(c.address, origin), c.target) << c.address.substr(0, 80);
  }
}

// The stand-in runtime, loaded once from where the window will load it.
class WebView2Window : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new ScratchFolder(L"webview2-window");
    dll_ = new std::wstring(install(folder_->path() + L"\\Application", kVersion, fake_dll()));
    module_ = LoadLibraryW(dll_->c_str());
    ASSERT_NE(module_, nullptr);
  }
  static void TearDownTestSuite() {
    FreeLibrary(module_);
    delete dll_;
    delete folder_;
  }
  template <typename Fn>
  static Fn fake(const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  static void reset(int mode) { fake<void (*)(int)>("fake_webview2_reset")(mode); }
  static int references() { return fake<int (*)()>("fake_webview2_references")(); }
  // The calls the runtime saw, each checked to come from this thread.
  static std::vector<std::string> calls() {
    std::istringstream lines(fake<const char* (*)()>("fake_webview2_calls")());
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) {
      const auto space = line.find_last_of(' ');
      EXPECT_EQ(line.substr(space + 1), std::to_string(GetCurrentThreadId())) << line;
      out.push_back(line.substr(0, space));
    }
    return out;
  }
  WindowOptions options() const {
    WindowOptions o;
    o.runtime_dll = *dll_;
    o.runtime_version = kVersion;
    o.user_data_folder = L"C:\\perfil";
    o.origin = "http://127.0.0.1:4321";
    o.start_url = o.origin + "/#token=abc";
    o.open_outside = [this](const std::string& address) { opened_.push_back(address); };
    // No real timer: a test that wants the time limit posts its message.
    o.arm_timeout = [](HWND) {};
    return o;
  }

  static ScratchFolder* folder_;
  static std::wstring* dll_;
  static HMODULE module_;
  mutable std::vector<std::string> opened_;
};
ScratchFolder* WebView2Window::folder_ = nullptr;
std::wstring* WebView2Window::dll_ = nullptr;
HMODULE WebView2Window::module_ = nullptr;

SIZE outer(int width, int height, UINT dpi) {
  RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
  AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// What the runtime is given and does at the start, in its order.
const std::string kEntryCall =
    "CreateWebViewEnvironmentWithOptionsInternal(1,0,C:\\perfil,"
    "version 120.0.2210.91 arguments (null) language (null) sso 0)";

TEST(WebView2FirstFrame, TheFirstFrameFitsTheWorkAreaAboveItsMinimum) {
  // Outer sizes of 1200 × 780 and 960 × 640 of client area with Windows 10's frame, at 100 %
  // and at 150 %.
  const SIZE at100{1216, 819}, least100{976, 679};
  const SIZE at150{1826, 1211}, least150{1466, 1001};
  const struct {
    const char* name;
    SIZE wanted, least;
    RECT work;
    POINT at;
    RECT frame;
  } cases[] = {
      {"fits where it is put", at100, least100, {0, 0, 1920, 1040}, {26, 26}, {26, 26, 1242, 845}},
      {"1366 x 768: shorter, moved up", at100, least100, {0, 0, 1366, 728}, {26, 26},
       {26, 0, 1242, 728}},
      {"1920 x 1080 at 150 %: both sides", at150, least150, {0, 0, 1920, 1032}, {39, 39},
       {39, 0, 1865, 1032}},
      {"a taskbar on the left", at100, least100, {62, 0, 1366, 768}, {0, 0}, {62, 0, 1278, 768}},
      {"a second monitor to the left", at100, least100, {-1280, 0, 0, 984}, {-1254, 26},
       {-1254, 26, -38, 845}},
      {"too small for the minimum", at100, least100, {0, 0, 800, 560}, {26, 26},
       {0, 0, 976, 679}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RECT frame = first_frame(c.wanted, c.least, c.work, c.at);
    EXPECT_EQ(frame.left, c.frame.left);
    EXPECT_EQ(frame.top, c.frame.top);
    EXPECT_EQ(frame.right, c.frame.right);
    EXPECT_EQ(frame.bottom, c.frame.bottom);
  }
}

TEST_F(WebView2Window, ShowsTheInterfaceAtItsSizeAndEndsWhenClosed) {
  reset(0);
  WindowOptions o = options();
  HWND created = nullptr;
  bool checked = false;
  UINT dpi = 96;
  o.on_created = [&](HWND hwnd) {
    created = hwnd;
    EXPECT_FALSE(IsWindowVisible(hwnd));  // nothing shows before the view is ready
  };
  auto navigate = fake<int (*)(const wchar_t*)>("fake_webview2_navigate");
  auto new_window = fake<int (*)(const wchar_t*)>("fake_webview2_new_window");
  std::size_t focus_moves = 0;
  o.on_shown = [&](HWND hwnd) {
    checked = true;
    auto moves = [] {
      std::vector<std::string> seen = calls();
      return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), "MoveFocus(0)"));
    };
    // Shown, the page has the keyboard focus; it gets it back whenever the window does (after
    // another window had it: Alt+Tab, a click on the taskbar).
    EXPECT_EQ(moves(), 1u);
    HWND other = CreateWindowExW(0, L"STATIC", L"otra", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200, 100,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetFocus(other);
    EXPECT_EQ(moves(), 1u);
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
    focus_moves = moves();
    DestroyWindow(other);
    EXPECT_EQ(hwnd, created);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    wchar_t title[16] = {};
    GetWindowTextW(hwnd, title, 16);
    EXPECT_STREQ(title, L"Quib");
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
    dpi = GetDpiForWindow(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, MulDiv(1200, static_cast<int>(dpi), 96));
    EXPECT_EQ(client.bottom, MulDiv(780, static_cast<int>(dpi), 96));
    MINMAXINFO info{};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const SIZE least = outer(960, 640, dpi);
    EXPECT_EQ(info.ptMinTrackSize.x, least.cx);
    EXPECT_EQ(info.ptMinTrackSize.y, least.cy);
    // Made smaller than the minimum, the window keeps the minimum.
    SetWindowPos(hwnd, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
    RECT window{};
    GetWindowRect(hwnd, &window);
    EXPECT_EQ(window.right - window.left, least.cx);
    EXPECT_EQ(window.bottom - window.top, least.cy);
    // Where the page's navigations and new windows go.
    EXPECT_EQ(navigate(L"http://127.0.0.1:4321/#token=abc"), 0);
    EXPECT_EQ(navigate(L"https://example.org/ayuda"), 1);
    EXPECT_EQ(navigate(L"file:///C:/Windows/win.ini"), 1);
    EXPECT_EQ(new_window(L"https://example.org/otra"), 1);
    EXPECT_EQ(new_window(L"http://127.0.0.1:4321/"), 1);
    // The close goes through the message loop, like the user's click.
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  };
  WindowRun run = run_window(o);
  EXPECT_TRUE(run.shown) << run.failure;
  EXPECT_TRUE(checked);
  EXPECT_FALSE(IsWindow(created));
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://example.org/ayuda", "https://example.org/otra"}));
  EXPECT_EQ(focus_moves, 2u);
  EXPECT_EQ(references(), 0);
  // The start in its order, on this thread; then the bounds follow the window (down to the
  // minimum it was held at) until the close.
  std::vector<std::string> seen = calls();
  const std::vector<std::string> start = {
      kEntryCall,
      "QueryInterface(ICoreWebView2Environment)",
      "CreateCoreWebView2Controller(Quib)",
      "get_CoreWebView2",
      "get_Settings",
      "put_AreDevToolsEnabled(0)",
      "put_AreDefaultContextMenusEnabled(0)",
      "add_NavigationStarting",
      "add_NewWindowRequested",
      "put_Bounds(" + std::to_string(MulDiv(1200, static_cast<int>(dpi), 96)) + "x" +
          std::to_string(MulDiv(780, static_cast<int>(dpi), 96)) + ")",
      "put_IsVisible(1)",
      "Navigate(http://127.0.0.1:4321/#token=abc)",
      "MoveFocus(0)",
  };
  ASSERT_GE(seen.size(), start.size() + 2);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + static_cast<long>(start.size())), start);
  EXPECT_EQ(seen.back(), "Close");
  EXPECT_EQ(seen[seen.size() - 2], "put_Bounds(" + std::to_string(MulDiv(960, static_cast<int>(dpi), 96)) +
                                       "x" + std::to_string(MulDiv(640, static_cast<int>(dpi), 96)) + ")");
  for (std::size_t i = start.size(); i + 1 < seen.size(); ++i) {
    EXPECT_TRUE(seen[i].rfind("put_Bounds(", 0) == 0 || seen[i] == "MoveFocus(0)") << seen[i];
  }
}

// A first size taller and wider than the screen: the window is put within the work area (what
// the taskbar leaves), at its full size there.
TEST_F(WebView2Window, TheFirstFrameStaysWithinTheWorkArea) {
  reset(0);
  WindowOptions o = options();
  o.config.width = 4000;
  o.config.height = 3000;
  RECT frame{};
  RECT work{};
  o.on_shown = [&](HWND hwnd) {
    GetWindowRect(hwnd, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor));
    work = monitor.rcWork;
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  };
  WindowRun run = run_window(o);
  ASSERT_TRUE(run.shown) << run.failure;
  EXPECT_EQ(frame.left, work.left);
  EXPECT_EQ(frame.top, work.top);
  EXPECT_EQ(frame.right, work.right);
  EXPECT_EQ(frame.bottom, work.bottom);
  EXPECT_EQ(references(), 0);
}

// A show that brings the window no WM_SETFOCUS (the system did not give it the focus on the
// way; here the window's own procedure is kept from seeing it) hands the focus to the page all
// the same.
WNDPROC g_window_proc = nullptr;
LRESULT CALLBACK without_set_focus(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SETFOCUS) return 0;
  return CallWindowProcW(g_window_proc, hwnd, message, wparam, lparam);
}

TEST_F(WebView2Window, AShowWithoutTheFocusHandsItToThePageAllTheSame) {
  reset(0);
  WindowOptions o = options();
  o.on_created = [](HWND hwnd) {
    g_window_proc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&without_set_focus)));
  };
  std::vector<std::string> at_show;
  o.on_shown = [&](HWND hwnd) {
    at_show = calls();
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
  };
  WindowRun run = run_window(o);
  ASSERT_TRUE(run.shown) << run.failure;
  EXPECT_EQ(std::count(at_show.begin(), at_show.end(), "MoveFocus(0)"), 1);
  EXPECT_EQ(references(), 0);
}

TEST_F(WebView2Window, AnyStepThatFailsBeforeTheWindowIsShownEndsItUnshown) {
  const std::wstring beside = own_folder() + L"\\quib_beside.dll";
  const struct {
    const char* name;
    int mode;
    std::wstring dll;  // empty: the stand-in runtime
    bool time_out;
    std::string failure;
    std::vector<std::string> last_calls;
  } cases[] = {
      {"no library", 0, folder_->path() + L"\\falta.dll", false,
       "no se pudo cargar " + narrow(folder_->path()) + "\\falta.dll: 126", {}},
      {"no entry point", 0, beside, false,
       narrow(beside) + " no exporta CreateWebViewEnvironmentWithOptionsInternal", {}},
      {"entry point fails", 1, L"", false, "CreateWebViewEnvironmentWithOptionsInternal: 0x80004005",
       {kEntryCall}},
      {"environment fails", 2, L"", false, "el runtime no creó su entorno: 0x80070005",
       {kEntryCall}},
      {"environment of another interface", 6, L"", false,
       "el entorno del runtime no es ICoreWebView2Environment: 0x80004002",
       {kEntryCall, "QueryInterface(ICoreWebView2Environment)"}},
      {"controller fails", 3, L"", false, "el runtime no creó la vista: 0x8000FFFF",
       {"CreateCoreWebView2Controller(Quib)"}},
      {"controller never comes", 4, L"", true, "el runtime no dio la vista a tiempo",
       {"CreateCoreWebView2Controller(Quib)"}},
      // The view the runtime gives after the time limit is closed at once, before the start
      // falls back to the browser, so that the runtime ends what it started for it.
      {"view after the time limit", 0, L"", true, "el runtime no dio la vista a tiempo",
       {"CreateCoreWebView2Controller(Quib)", "Close"}},
      {"navigation refused", 5, L"", false, "Navigate: 0x80070057",
       {"Navigate(http://127.0.0.1:4321/#token=abc)", "Close"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset(c.mode);
    WindowOptions o = options();
    if (!c.dll.empty()) o.runtime_dll = c.dll;
    HWND created = nullptr;
    o.on_created = [&](HWND hwnd) { created = hwnd; };
    bool shown = false;
    o.on_shown = [&](HWND) { shown = true; };
    if (c.time_out) o.arm_timeout = [](HWND hwnd) { PostMessageW(hwnd, WM_TIMER, kStartTimer, 0); };
    WindowRun run = run_window(o);
    EXPECT_FALSE(run.shown);
    EXPECT_FALSE(shown);
    EXPECT_EQ(run.failure, c.failure);
    EXPECT_NE(created, nullptr);
    EXPECT_FALSE(IsWindow(created));
    std::vector<std::string> seen = calls();
    ASSERT_GE(seen.size(), c.last_calls.size());
    EXPECT_EQ(std::vector<std::string>(seen.end() - static_cast<long>(c.last_calls.size()), seen.end()),
              c.last_calls);
    EXPECT_EQ(references(), 0);
  }
}

// The view the runtime gives once the window's start has ended and the program has gone on
// (to the browser, whose loop lets the runtime's late answers through) is closed at once.
TEST_F(WebView2Window, AViewGivenAfterTheStartHasEndedIsClosed) {
  reset(7);
  WindowOptions o = options();
  o.arm_timeout = [](HWND hwnd) { PostMessageW(hwnd, WM_TIMER, kStartTimer, 0); };
  WindowRun run = run_window(o);
  EXPECT_FALSE(run.shown);
  EXPECT_EQ(run.failure, "el runtime no dio la vista a tiempo");
  ASSERT_EQ(fake<int (*)()>("fake_webview2_give_view")(), 1);
  std::vector<std::string> seen = calls();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(seen.end() - 2, seen.end()),
            (std::vector<std::string>{"CreateCoreWebView2Controller(Quib)", "Close"}));
  EXPECT_EQ(references(), 0);
}

// Wine has no WebView2 runtime: the start says why and goes to the browser.
TEST_F(WebView2Window, WithoutAnInstalledRuntimeTheStartFallsBack) {
  test::TestMachine machine;
  WindowRun run = open_window(app::AppConfig{}, "http://127.0.0.1:1/#token=abc", "http://127.0.0.1:1");
  EXPECT_FALSE(run.shown);
  // Wine's token is elevated: the user's install is not even looked at there.
  const std::string user = os().processes().is_elevated() ? "no se usa en un proceso elevado" : "sin versión";
  EXPECT_EQ(run.failure, "sin runtime de WebView2 (HKLM: sin versión; HKCU: " + user + ")");
}

}  // namespace
}  // namespace quib::host::webview2
