// A platform that passes every facility through to another one, for test platforms that replace
// only a facility or two (a clock the test sets, a file system that stops before a chosen call).
#pragma once

#include <memory>
#include <utility>

#include "platform/platform.h"

namespace quib::test {

class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(std::unique_ptr<Platform> inner) : inner_(std::move(inner)) {}

  platform::FileSystem& files() override { return inner_->files(); }
  platform::Volumes& volumes() override { return inner_->volumes(); }
  platform::Environment& env() override { return inner_->env(); }
  platform::Registry& registry() override { return inner_->registry(); }
  platform::Mutexes& mutexes() override { return inner_->mutexes(); }
  platform::Processes& processes() override { return inner_->processes(); }
  platform::Clock& clock() override { return inner_->clock(); }
  platform::DatabaseFiles& database_files() override { return inner_->database_files(); }
  platform::Random& random() override { return inner_->random(); }
  platform::Shell& shell() override { return inner_->shell(); }
  platform::Thumbnails& thumbnails() override { return inner_->thumbnails(); }
  platform::FolderChanges& folder_changes() override { return inner_->folder_changes(); }
  platform::StorePackages& store_packages() override { return inner_->store_packages(); }
  platform::SearchIndex& search_index() override { return inner_->search_index(); }
  platform::TaskScheduler& task_scheduler() override { return inner_->task_scheduler(); }
  platform::Notifications& notifications() override { return inner_->notifications(); }
  platform::Https& https() override { return inner_->https(); }
  platform::Credentials& credentials() override { return inner_->credentials(); }
  platform::Loopback& loopback() override { return inner_->loopback(); }

 protected:
  Platform& inner() { return *inner_; }

 private:
  std::unique_ptr<Platform> inner_;
};

}  // namespace quib::test
