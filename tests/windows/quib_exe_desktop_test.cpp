// quib.exe started as Explorer starts it (no console, no standard handles), on the virtual
// display of the window's tests (webview2_window.sh), under Wine, which has no WebView2 runtime:
// - a start that fails (a database of a newer Quib) shows its reason in a box titled "Quib";
// - the browser start it takes instead of the window ends once the last page connected to it
//   has gone, and notes why the window was not shown in the data folder's start log;
// and the shell's file dialog of that browser start comes up owned by the window in front.
//
// The quib.exe cases use the default database of the user's data folder, which they empty
// before and after. The browser quib.exe opens is a recorder of the address it is given (the
// test binary as a helper, registered as the http handler for the case's time), so no browser of
// the host opens, and the case reaches the loopback host with that address's token.
// Windows Sockets before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.h"
#include "core/trash/file_primitives.h"
#include "db/open.h"
#include "lib/start_log.h"
#include "platform/file_dialogs.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_file_dialogs.h"
#include "support/helper_process.h"
#include "support/test_machine.h"

namespace quib {
namespace {

using namespace std::chrono_literals;
using platform::windows::narrow;
using platform::windows::wide;

// How long a case waits for quib.exe to do what it waits for; far more than it takes.
constexpr auto kPatience = 60s;

// The recorder of the "browser": writes the address it is given to the file named first.
QUIB_TEST_HELPER(record_opened_address) {
  if (args.size() != 2) return 2;
  FILE* out = _wfopen(wide(args[0]).c_str(), L"wb");
  if (out == nullptr) return 3;
  std::fputs(args[1].c_str(), out);
  std::fclose(out);
  return 0;
}

std::string beside_tests(const std::string& name) {
  const std::string self = test::self_executable();
  return self.substr(0, self.find_last_of('\\') + 1) + name;
}

// quib.exe without a mode, started as Explorer starts a program: no console of its own or to
// attach to (its parent, this test, is detached from it), no standard handles.
class QuibExe {
 public:
  QuibExe() {
    const std::string exe = beside_tests("quib.exe");
    ParameterBuilder builder;
    builder.quoted(exe);
    std::wstring line = wide(builder.build().value_or(""));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(wide(exe).c_str(), line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                       nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
      pid_ = pi.dwProcessId;
    } else {
      ADD_FAILURE() << "CreateProcessW " << exe << ": " << GetLastError();
    }
  }
  ~QuibExe() {
    if (process_ == nullptr) return;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 137);
    WaitForSingleObject(process_, 60'000);
    CloseHandle(process_);
  }
  QuibExe(const QuibExe&) = delete;
  QuibExe& operator=(const QuibExe&) = delete;

  DWORD pid() const { return pid_; }
  bool running(std::chrono::milliseconds wait = 0ms) const {
    return process_ != nullptr &&
           WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) == WAIT_TIMEOUT;
  }
  // Its exit code once it has ended within `timeout`.
  std::optional<DWORD> ended_within(std::chrono::milliseconds timeout) const {
    if (running(timeout)) return std::nullopt;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
};

// A top-level dialog box (class "#32770") of the process, and the texts of its static
// controls; none when it shows none.
struct Box {
  HWND hwnd = nullptr;
  std::string title;
  std::vector<std::string> texts;
};

std::string text_of(HWND hwnd) {
  wchar_t text[2048] = {};
  SendMessageTimeoutW(hwnd, WM_GETTEXT, 2048, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000,
                      nullptr);
  return narrow(text);
}

std::optional<Box> dialog_of(DWORD pid) {
  struct Search {
    DWORD pid;
    HWND found = nullptr;
  } search{pid};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[16] = {};
        GetClassNameW(hwnd, name, 16);
        if (owner != s->pid || std::wstring(name) != L"#32770" || !IsWindowVisible(hwnd)) {
          return TRUE;
        }
        s->found = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) return std::nullopt;
  Box box{search.found, text_of(search.found), {}};
  EnumChildWindows(
      search.found,
      [](HWND child, LPARAM param) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(child, name, 16);
        if (_wcsicmp(name, L"Static") == 0) {
          std::string text = text_of(child);
          if (!text.empty()) reinterpret_cast<Box*>(param)->texts.push_back(std::move(text));
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&box));
  return box;
}

// The box quib.exe shows, once it shows one within kPatience; none when it ends first.
std::optional<Box> wait_for_box(const QuibExe& quib) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (auto box = dialog_of(quib.pid())) return box;
    if (!quib.running(50ms)) return std::nullopt;
  }
  return std::nullopt;
}

// The http handler of the machine (HKEY_CLASSES_ROOT\http, written under HKLM, which Wine's
// shell reads) made the address recorder for the scope's time, then put back as it was.
class BrowserRecorder {
 public:
  explicit BrowserRecorder(std::string file) : file_(std::move(file)) {
    DeleteFileW(wide(file_).c_str());
    wchar_t old[1024] = {};
    DWORD bytes = sizeof old - sizeof(wchar_t);
    had_ = RegGetValueW(HKEY_LOCAL_MACHINE, kKey, nullptr, RRF_RT_REG_SZ, nullptr, old, &bytes) ==
           ERROR_SUCCESS;
    old_ = old;
    ParameterBuilder builder;
    builder.quoted(test::self_executable());
    builder.quoted("--helper");
    builder.quoted("record_opened_address");
    builder.quoted(file_);
    const std::wstring command = wide(builder.build().value_or("")) + L" \"%1\"";
    set(command);
  }
  ~BrowserRecorder() {
    if (had_) {
      set(old_);
    } else {
      RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\http");
    }
    DeleteFileW(wide(file_).c_str());
  }
  BrowserRecorder(const BrowserRecorder&) = delete;
  BrowserRecorder& operator=(const BrowserRecorder&) = delete;

  // The address opened, once one was within kPatience.
  std::optional<std::string> address(const QuibExe& quib) const {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      auto text = platform::read_file(os().files(), file_);
      if (text && !text->empty()) return *text;
      if (!quib.running(50ms)) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  static constexpr const wchar_t* kKey = L"Software\\Classes\\http\\shell\\open\\command";
  void set(const std::wstring& command) {
    const auto size = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, nullptr, REG_SZ, command.c_str(), size),
              ERROR_SUCCESS);
  }
  std::string file_;
  bool had_ = false;
  std::wstring old_;
};

// A blocking client of 127.0.0.1:port over Windows Sockets.
class Connection {
 public:
  explicit Connection(int port) {
    WSADATA data{};
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const DWORD timeout = 20'000;
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<u_short>(port));
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close();
    }
  }
  ~Connection() {
    close();
    if (started_) WSACleanup();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool send(std::string_view bytes) {
    return socket_ != INVALID_SOCKET &&
           ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0) ==
               static_cast<int>(bytes.size());
  }
  // What arrives until `marker` has (within the receive timeout) or the other end closes.
  std::string read_until(std::string_view marker) {
    std::string all;
    char buffer[1024];
    while (all.find(marker) == std::string::npos) {
      const int n = ::recv(socket_, buffer, static_cast<int>(sizeof buffer), 0);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }
  void close() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  bool started_ = false;
};

// The cases of quib.exe over the default data folder, emptied before and after.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto roaming = os().env().known_folder(platform::KnownFolder::RoamingAppData);
    ASSERT_TRUE(roaming) << roaming.error().message;
    data_folder_ = *roaming + "\\app.quib.desktop";
    (void)trash::remove_path(data_folder_);
  }
  void TearDown() override { (void)trash::remove_path(data_folder_); }

  test::TestMachine machine_;
  std::string data_folder_;
};

// A database of a newer Quib ends the start at once: started from Explorer, the user sees why.
TEST_F(Desktop, AFailedStartSaysWhyInABox) {
  machine_.mkdirs(data_folder_);
  {
    auto db = db::open_database(data_folder_ + "\\quib.db");
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(db->execute("PRAGMA user_version = 99"));
  }
  QuibExe quib;
  auto box = wait_for_box(quib);
  ASSERT_TRUE(box) << "quib.exe ended with " << quib.ended_within(0ms).value_or(0)
                   << " and showed no box";
  EXPECT_EQ(box->title, "Quib");
  EXPECT_EQ(box->texts, std::vector<std::string>{
                            "no se pudo arrancar Quib: " +
                            db::DbError(db::DbError::TooNew{99, db::kKnownSchemaVersion}).text()});
  // The start waits for the user to read it; then it ends, failed.
  EXPECT_TRUE(quib.running());
  PostMessageW(box->hwnd, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(quib.ended_within(kPatience), 1u);
}

// Without the runtime the interface opens in the browser; once the last page of it has gone
// (a second after, as the case asks through QUIB_TEST_BROWSER_IDLE_SECONDS, instead of the
// minute), the process ends.
TEST_F(Desktop, TheBrowserStartEndsOnceItsLastPageHasGone) {
  BrowserRecorder browser(machine_.scratch() + "\\abierta.txt");
  SetEnvironmentVariableW(L"QUIB_TEST_BROWSER_IDLE_SECONDS", L"1");
  QuibExe quib;
  SetEnvironmentVariableW(L"QUIB_TEST_BROWSER_IDLE_SECONDS", nullptr);
  auto address = browser.address(quib);
  ASSERT_TRUE(address) << "quib.exe opened no address; ended with "
                       << quib.ended_within(0ms).value_or(0);
  // http://127.0.0.1:PORT/#token=…
  const std::string prefix = "http://127.0.0.1:";
  ASSERT_EQ(address->rfind(prefix, 0), 0u) << *address;
  const int port = std::stoi(address->substr(prefix.size()));
  const auto token_at = address->find("#token=");
  ASSERT_NE(token_at, std::string::npos) << *address;
  const std::string token = address->substr(token_at + 7);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  {
    // The page: its event stream open, and a command answered meanwhile.
    Connection page(port);
    ASSERT_TRUE(
        page.send("GET /ipc/events HTTP/1.1\r\n" + host + "X-Quib-Token: " + token + "\r\n\r\n"));
    EXPECT_EQ(page.read_until("\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
    Connection command(port);
    const std::string body = R"({"cmd":"app_info","args":{}})";
    ASSERT_TRUE(command.send("POST /ipc/invoke HTTP/1.1\r\n" + host + "X-Quib-Token: " + token +
                             "\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
    EXPECT_NE(command.read_until("\"ok\"").find("\"ok\""), std::string::npos);
    EXPECT_TRUE(quib.running());
  }
  EXPECT_EQ(quib.ended_within(kPatience), 0u);
  // Why the window did not show, in the data folder's log, without the address's token.
  auto log =
      platform::read_file(os().files(), data_folder_ + "\\" + std::string(app::kStartLogName));
  ASSERT_TRUE(log) << log.error().text();
  const std::string user =
      os().processes().is_elevated() ? "no se usa en un proceso elevado" : "sin versión";
  EXPECT_NE(log->find(" Ventana de Quib: sin runtime de WebView2 (HKLM: sin versión; HKCU: " +
                      user + "); se abre el navegador\r\n"),
            std::string::npos)
      << *log;
  EXPECT_EQ(log->find(token), std::string::npos);
}

// In the browser start the program has no window of its own: the file dialog is owned by the
// window in front (the browser's), so that it comes up in front of it.
TEST_F(Desktop, TheFileDialogWithoutTheProgramsWindowIsOwnedByTheWindowInFront) {
  HWND front = CreateWindowExW(0, L"STATIC", L"navegador", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               400, 300, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(front, nullptr);
  SetForegroundWindow(front);
  ASSERT_EQ(GetForegroundWindow(), front);
  std::optional<OsResult<std::vector<std::string>>> answer;
  std::atomic<bool> answered{false};
  std::thread dialog([&answer, &answered] {
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogKind::kOpen;
    request.title = "Elegir";
    answer = platform::windows::show_file_dialog(request);
    answered = true;
  });
  // This thread keeps serving its messages throughout: the dialog's thread talks to the window
  // it is owned by. The dialog, once the shell shows it, is cancelled as the user would.
  auto pump = [] {
    (void)MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  };
  HWND shown = nullptr;
  HWND owner = nullptr;
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (shown == nullptr && !answered && std::chrono::steady_clock::now() < until) {
    pump();
    if (auto box = dialog_of(GetCurrentProcessId()); box && box->title == "Elegir") {
      shown = box->hwnd;
      owner = GetWindow(shown, GW_OWNER);
    }
  }
  if (shown != nullptr) PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
  while (!answered && std::chrono::steady_clock::now() < until + kPatience) pump();
  dialog.join();
  DestroyWindow(front);
  ASSERT_NE(shown, nullptr) << "no dialog came up";
  EXPECT_EQ(owner, front);
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error().text() : "no answer");
  EXPECT_TRUE((*answer)->empty());
}

}  // namespace
}  // namespace quib
