// Directory change notification on the emulated PC: one inotify instance per watch and a thread
// that reads its events, calling back once per event and adding watches on folders made or moved
// in below a watched folder.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/paths.h"
#include "platform/emulated/win_errors.h"
#include "platform/folder_watch.h"

namespace quib::platform::emulated {
namespace {

// The last two flags are not events but conditions on adding a watch: a symlink is not followed,
// and a path that is not a folder is refused.
constexpr std::uint32_t kWatchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM |
                                         IN_MOVED_TO | IN_ATTRIB | IN_CLOSE_WRITE | IN_DONT_FOLLOW |
                                         IN_ONLYDIR;

// The reader thread owns reading and calling back, while add runs on the caller's thread; both
// reach folders_ through add_tree with mutex_ held.
class EmulatedFolderWatch final : public FolderWatch {
 public:
  EmulatedFolderWatch(State& state, int inotify, int wake, std::function<void()> on_change)
      : paths_(state), inotify_(inotify), wake_(wake), on_change_(std::move(on_change)) {
    reader_ = std::thread([this] { read_events(); });
  }

  ~EmulatedFolderWatch() override {
    const std::uint64_t one = 1;
    (void)::write(wake_, &one, sizeof one);
    // The descriptors are closed only once the thread has ended, as it polls both. The callback
    // must not destroy the watch, since the thread would then join itself.
    reader_.join();
    ::close(inotify_);
    ::close(wake_);
  }

  OsResult<void> add(std::string_view folder) override {
    auto item = TRY(paths_.resolve(folder, Need::Whole, LastLink::Follow));
    if (!S_ISDIR(item.st.st_mode)) return fail(win_error(win::kDirectory));
    std::lock_guard lock(mutex_);
    return add_tree(item.host);
  }

 private:
  // Expects mutex_ to be held. Only a failure on the top folder reaches the caller; subfolders
  // that cannot be watched are passed over.
  OsResult<void> add_tree(const std::filesystem::path& dir) {
    int wd = ::inotify_add_watch(inotify_, dir.c_str(), kWatchedEvents);
    if (wd < 0) return fail(errno_error(errno));
    // inotify gives back the same descriptor for a folder already watched, so adding it again just
    // replaces its path.
    folders_[wd] = dir;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // Skipping symlinks keeps the recursion inside the tree and free of cycles.
      if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
      (void)add_tree(it->path());
    }
    return {};
  }

  void read_events() {
    alignas(inotify_event) char buffer[16 * 1024];
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before reading, so events still queued at shutdown are dropped.
      if (fds[1].revents != 0) return;
      ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      if (n <= 0) continue;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events vary in length: a 16-byte header with len 16 moves at by 32.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if ((event->mask & IN_IGNORED) != 0) continue;
        if ((event->mask & IN_ISDIR) != 0 && (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0 &&
            event->len > 0) {
          std::lock_guard lock(mutex_);
          auto folder = folders_.find(event->wd);
          if (folder != folders_.end()) (void)add_tree(folder->second / event->name);
        }
        // Runs with mutex_ released, so the callback may call add. Creating and writing one file
        // can give three calls: create, modify and close. A queue overflow also arrives here as an
        // event.
        on_change_();
      }
    }
  }

  PathResolver paths_;
  int inotify_;
  int wake_;
  std::function<void()> on_change_;
  std::mutex mutex_;
  std::map<int, std::filesystem::path> folders_;
  std::thread reader_;
};

class EmulatedFolderChanges final : public FolderChanges {
 public:
  explicit EmulatedFolderChanges(State& state) : state_(state) {}

  OsResult<std::unique_ptr<FolderWatch>> create_watch(std::function<void()> on_change) override {
    TRY(check_fault(state_, "ReadDirectoryChangesW"));
    int inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotify < 0) return fail(errno_error(errno));
    int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
      // Saved first because close may overwrite errno.
      int err = errno;
      ::close(inotify);
      return fail(errno_error(err));
    }
    return std::unique_ptr<FolderWatch>(
        std::make_unique<EmulatedFolderWatch>(state_, inotify, wake, std::move(on_change)));
  }

 private:
  // Held by reference, so the state must outlive this object.
  State& state_;
};

}  // namespace

std::unique_ptr<FolderChanges> make_folder_changes(State& state) {
  return std::make_unique<EmulatedFolderChanges>(state);
}

}  // namespace quib::platform::emulated
