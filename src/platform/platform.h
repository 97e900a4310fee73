// The operating system as the core sees it: one Platform object per process, reached with
// quib::os(). It is the program's one global: installed at the start of main (the emulated PC
// on Linux), or for a test's scope.
#pragma once

#include <memory>

#include "platform/clock.h"
#include "platform/credentials.h"
#include "platform/database_files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folder_watch.h"
#include "platform/https.h"
#include "platform/loopback.h"
#include "platform/mutexes.h"
#include "platform/notifications.h"
#include "platform/processes.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "platform/search_index.h"
#include "platform/shell.h"
#include "platform/store_packages.h"
#include "platform/task_scheduler.h"
#include "platform/thumbnails.h"
#include "platform/volumes.h"

namespace quib {

class Platform {
 public:
  virtual ~Platform() = default;
  virtual platform::FileSystem& files() = 0;
  virtual platform::Volumes& volumes() = 0;
  virtual platform::Environment& env() = 0;
  virtual platform::Registry& registry() = 0;
  virtual platform::Mutexes& mutexes() = 0;
  virtual platform::Processes& processes() = 0;
  virtual platform::Clock& clock() = 0;
  virtual platform::DatabaseFiles& database_files() = 0;
  virtual platform::Random& random() = 0;
  virtual platform::Shell& shell() = 0;
  virtual platform::Thumbnails& thumbnails() = 0;
  virtual platform::FolderChanges& folder_changes() = 0;
  virtual platform::StorePackages& store_packages() = 0;
  virtual platform::SearchIndex& search_index() = 0;
  virtual platform::TaskScheduler& task_scheduler() = 0;
  virtual platform::Notifications& notifications() = 0;
  virtual platform::Https& https() = 0;
  virtual platform::Credentials& credentials() = 0;
  virtual platform::Loopback& loopback() = 0;
};

// The installed platform. Calling it before one is installed is a programming error.
Platform& os();
bool has_platform();
// Installs `platform` and returns the one it replaces (null at first).
std::unique_ptr<Platform> install_platform(std::unique_ptr<Platform> platform);

}  // namespace quib
