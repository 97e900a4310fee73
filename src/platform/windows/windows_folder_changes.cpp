// Folder-change notification on Win32: ReadDirectoryChangesW over whole trees, overlapped, with
// completion routines that run on the watch's own thread while it waits alertably.
//
// Every read is started, completed and cancelled on that one thread: Windows runs a completion
// routine on the thread that started the read, and CancelIo cancels the calling thread's reads,
// so nothing of a watch touches another thread's I/O.
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// The changes a watch is told of: names made, removed or renamed, sizes, times, attributes.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                                FILE_NOTIFY_CHANGE_SECURITY;
// The system fills at most this much per read; when more changes come at once it reports an
// empty read (the details lost, not the fact of a change).
constexpr DWORD kBufferBytes = 64 * 1024;

class WindowsFolderWatch;

// One watched folder: its handle and the read in flight on it.
struct WatchedFolder {
  Handle folder;
  OVERLAPPED overlapped{};
  std::vector<DWORD> buffer = std::vector<DWORD>(kBufferBytes / sizeof(DWORD));
  WindowsFolderWatch* owner = nullptr;
};

// A folder handed to the watch's thread, and what became of its first read.
struct AddRequest {
  std::unique_ptr<WatchedFolder> folder;
  bool done = false;
  OsResult<void> outcome;
};

class WindowsFolderWatch final : public FolderWatch {
 public:
  explicit WindowsFolderWatch(std::function<void()> on_change)
      : on_change_(std::move(on_change)), wake_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    if (wake_.valid()) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  ~WindowsFolderWatch() override {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    SetEvent(wake_.get());
    thread_.join();
  }

  bool ready() const { return wake_.valid(); }

  // Opens the folder here (so that a missing folder or a file fails at once), then has the
  // watch's thread start its first read and waits for that: a change made right after add
  // returns is seen.
  OsResult<void> add(std::string_view folder) override {
    const std::wstring path = TRY(long_path(folder));
    Handle handle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED |
                                  FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    if (!handle.valid()) return fail(last_error());
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info)) return fail(last_error());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return fail(win_error(ERROR_DIRECTORY));
    }
    AddRequest request;
    request.folder = std::make_unique<WatchedFolder>();
    request.folder->folder = std::move(handle);
    request.folder->owner = this;
    std::unique_lock lock(mutex_);
    requests_.push_back(&request);
    SetEvent(wake_.get());
    added_.wait(lock, [&] { return request.done; });
    return request.outcome;
  }

 private:
  static void CALLBACK read_done(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
    // hEvent is free for the caller's use when a completion routine is given.
    auto* folder = static_cast<WatchedFolder*>(overlapped->hEvent);
    folder->owner->completed(*folder, error, bytes);
  }

  BOOL start_read(WatchedFolder& folder) {
    folder.overlapped = OVERLAPPED{};
    folder.overlapped.hEvent = &folder;
    const BOOL started = ReadDirectoryChangesW(
        folder.folder.get(), folder.buffer.data(), kBufferBytes, TRUE, kNotifyFilter, nullptr,
        &folder.overlapped, &WindowsFolderWatch::read_done);
    if (started) ++reading_;
    return started;
  }

  // Runs on the watch's thread. One call back per record the system gave; an empty read or a
  // lost buffer counts as one change. A folder whose read fails otherwise (removed, say) is no
  // longer read.
  void completed(WatchedFolder& folder, DWORD error, DWORD bytes) {
    --reading_;
    if (stopping_ || error == ERROR_OPERATION_ABORTED) return;
    if (error == ERROR_NOTIFY_ENUM_DIR || (error == NO_ERROR && bytes == 0)) {
      on_change_();
    } else if (error == NO_ERROR) {
      const auto* base = reinterpret_cast<const std::byte*>(folder.buffer.data());
      DWORD at = 0;
      for (;;) {
        if (at + sizeof(FILE_NOTIFY_INFORMATION) > bytes) break;
        on_change_();
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + at);
        if (record->NextEntryOffset == 0) break;
        at += record->NextEntryOffset;
      }
    } else {
      return;
    }
    (void)start_read(folder);
  }

  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      const DWORD waited = WaitForSingleObjectEx(wake_.get(), INFINITE, TRUE);
      if (waited == WAIT_IO_COMPLETION) continue;
      std::lock_guard lock(mutex_);
      for (AddRequest* request : requests_) {
        if (start_read(*request->folder)) {
          request->outcome = {};
          folders_.push_back(std::move(request->folder));
        } else {
          request->outcome = fail(last_error());
        }
        request->done = true;
      }
      requests_.clear();
      added_.notify_all();
    }
    // The reads are cancelled and their routines run (doing nothing) before the buffers go.
    stopping_ = true;
    for (auto& folder : folders_) CancelIo(folder->folder.get());
    while (reading_ > 0) SleepEx(INFINITE, TRUE);
    folders_.clear();
  }

  std::function<void()> on_change_;
  Handle wake_;
  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<AddRequest*> requests_;
  // Touched on the watch's thread only.
  std::vector<std::unique_ptr<WatchedFolder>> folders_;
  int reading_ = 0;
  bool stopping_ = false;
  std::jthread thread_;
};

class WindowsFolderChanges final : public FolderChanges {
 public:
  OsResult<std::unique_ptr<FolderWatch>> create_watch(std::function<void()> on_change) override {
    auto watch = std::make_unique<WindowsFolderWatch>(std::move(on_change));
    if (!watch->ready()) return fail(last_error());
    return std::unique_ptr<FolderWatch>(std::move(watch));
  }
};

}  // namespace

std::unique_ptr<FolderChanges> make_folder_changes() {
  return std::make_unique<WindowsFolderChanges>();
}

}  // namespace quib::platform::windows
