// The Win32 Platform: the facilities put together, and the process's start in UTF-8.
#include "platform/windows/windows_platform.h"

#include <windows.h>
#include <delayimp.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

class WindowsPlatform final : public Platform {
 public:
  FileSystem& files() override { return *files_; }
  Volumes& volumes() override { return *volumes_; }
  Environment& env() override { return *environment_; }
  Registry& registry() override { return *registry_; }
  Mutexes& mutexes() override { return *mutexes_; }
  Processes& processes() override { return *processes_; }
  Clock& clock() override { return *clock_; }
  DatabaseFiles& database_files() override { return *database_files_; }
  Random& random() override { return *random_; }
  Shell& shell() override { return *shell_; }
  Thumbnails& thumbnails() override { return *thumbnails_; }
  FolderChanges& folder_changes() override { return *folder_changes_; }
  StorePackages& store_packages() override { return *store_packages_; }
  SearchIndex& search_index() override { return *search_index_; }
  TaskScheduler& task_scheduler() override { return *task_scheduler_; }
  Notifications& notifications() override { return *notifications_; }
  Https& https() override { return *https_; }
  Credentials& credentials() override { return *credentials_; }
  Loopback& loopback() override { return *loopback_; }

 private:
  std::unique_ptr<FileSystem> files_ = make_files();
  std::unique_ptr<Volumes> volumes_ = make_volumes();
  std::unique_ptr<Environment> environment_ = make_environment();
  std::unique_ptr<Registry> registry_ = make_registry();
  std::unique_ptr<Mutexes> mutexes_ = make_mutexes();
  std::unique_ptr<Processes> processes_ = make_processes();
  std::unique_ptr<Clock> clock_ = make_clock();
  std::unique_ptr<DatabaseFiles> database_files_ = make_database_files();
  std::unique_ptr<Random> random_ = make_random();
  std::unique_ptr<Shell> shell_ = make_shell();
  std::unique_ptr<Thumbnails> thumbnails_ = make_thumbnails();
  std::unique_ptr<FolderChanges> folder_changes_ = make_folder_changes();
  std::unique_ptr<StorePackages> store_packages_ = make_store_packages();
  std::unique_ptr<SearchIndex> search_index_ = make_search_index();
  std::unique_ptr<TaskScheduler> task_scheduler_ = make_task_scheduler();
  std::unique_ptr<Notifications> notifications_ = make_notifications();
  std::unique_ptr<Https> https_ = make_https();
  std::unique_ptr<Credentials> credentials_ = make_credentials();
  std::unique_ptr<Loopback> loopback_ = make_loopback();
};

}  // namespace

std::unique_ptr<Platform> make_platform() { return std::make_unique<WindowsPlatform>(); }

namespace {

// The delay-loaded libraries (version, winhttp, propsys, bcrypt, mswsock: none of them a
// KnownDLL) are loaded from System32 only, never from the executable's folder.
FARPROC WINAPI load_delayed_from_system32(unsigned notify, PDelayLoadInfo info) {
  if (notify != dliNotePreLoadLibrary || info == nullptr) return nullptr;
  return reinterpret_cast<FARPROC>(
      LoadLibraryExA(info->szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}

// A handle this process can write to: the parent's pipe or file, or a console already there.
bool usable(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// quib.exe is a GUI-subsystem program and gets no console of its own. Started from a command
// prompt, it writes its modes' one-line errors to that prompt's console; what the parent
// redirected (a pipe, a file) is kept as it is.
void attach_parent_console() {
  const bool out = usable(STD_OUTPUT_HANDLE);
  const bool err = usable(STD_ERROR_HANDLE);
  if (out && err) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  if (!out) (void)_wfreopen(L"CONOUT$", L"w", stdout);
  if (!err) (void)_wfreopen(L"CONOUT$", L"w", stderr);
}

}  // namespace

}  // namespace quib::platform::windows

extern "C" {
// The delay-load helper's notification hook (mingw-w64's delayimp).
PfnDliHook __pfnDliNotifyHook2 = quib::platform::windows::load_delayed_from_system32;
}

namespace quib::platform::windows {

void harden_process() {
  // Libraries are looked up in System32 only: nothing dropped beside the executable (a
  // Downloads folder) or in the working folder is loaded, also in the elevated copies.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // No system box for a drive without its medium (an empty card-reader slot polled every few
  // seconds): the call fails instead.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS);
}

std::vector<std::string> prepare_process() {
  harden_process();
  attach_parent_console();
  SetConsoleOutputCP(CP_UTF8);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv == nullptr) return args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
  LocalFree(argv);
  return args;
}

namespace {
std::atomic<void*> g_owner_window{nullptr};
}  // namespace

void set_owner_window(void* hwnd) { g_owner_window.store(hwnd); }
void* owner_window() { return g_owner_window.load(); }

void* prompt_owner() {
  void* own = owner_window();
  return own != nullptr ? own : static_cast<void*>(GetForegroundWindow());
}

}  // namespace quib::platform::windows
