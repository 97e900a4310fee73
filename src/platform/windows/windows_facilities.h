// Internal to the Win32 backend: one factory per facility, each in its own file.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace quib::platform::windows {

std::unique_ptr<FileSystem> make_files();
std::unique_ptr<Volumes> make_volumes();
std::unique_ptr<Environment> make_environment();
std::unique_ptr<Registry> make_registry();
std::unique_ptr<Mutexes> make_mutexes();
std::unique_ptr<Processes> make_processes();
std::unique_ptr<Clock> make_clock();
std::unique_ptr<DatabaseFiles> make_database_files();
std::unique_ptr<Random> make_random();
std::unique_ptr<Shell> make_shell();
std::unique_ptr<Thumbnails> make_thumbnails();
std::unique_ptr<FolderChanges> make_folder_changes();
std::unique_ptr<SearchIndex> make_search_index();
std::unique_ptr<StorePackages> make_store_packages();
std::unique_ptr<TaskScheduler> make_task_scheduler();
std::unique_ptr<Notifications> make_notifications();
std::unique_ptr<Https> make_https();
std::unique_ptr<Loopback> make_loopback();
std::unique_ptr<Credentials> make_credentials();

}  // namespace quib::platform::windows
