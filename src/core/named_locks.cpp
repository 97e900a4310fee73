// Named locks over the platform's named mutexes.
#include "core/named_locks.h"

#include "platform/platform.h"

namespace quib::core {

NamedLock::NamedLock(std::unique_ptr<platform::MutexHandle> handle) : handle_(std::move(handle)) {}

NamedLock::~NamedLock() { release(); }

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::move(other.handle_);
  }
  return *this;
}

void NamedLock::release() {
  if (!handle_) return;
  // ReleaseMutex first, then close the handle, so that the next holder finds the mutex free
  // whichever of the two Windows does first for other processes.
  handle_->release();
  handle_.reset();
}

std::optional<NamedLock> try_lock_named_mutex(std::string_view name) {
  platform::CreatedMutex created = os().mutexes().create(name);
  if (!created.handle) return std::nullopt;
  if (created.already_existed) {
    // Someone else owns it: close the handle we got without releasing what we do not own.
    created.handle.reset();
    return std::nullopt;
  }
  return NamedLock(std::move(created.handle));
}

void release_named_mutex(NamedLock&& lock) {
  NamedLock released = std::move(lock);
  released.release();
}

std::optional<NamedLock> wait_maintenance_mutex(WaitOptions options) {
  return wait_named_mutex(kMaintenanceMutex, std::move(options));
}

std::optional<NamedLock> wait_named_mutex(std::string_view name, WaitOptions options) {
  auto& clock = os().clock();
  const auto start = clock.monotonic();
  for (;;) {
    if (auto lock = try_lock_named_mutex(name)) return lock;
    if (clock.monotonic() - start >= options.limit) return std::nullopt;
    if (!clock.sleep_unless_stopped(options.interval, options.stop)) return std::nullopt;
  }
}

bool probe_named_mutex(std::string_view name) {
  return os().mutexes().probe(name) == platform::MutexState::Held;
}

}  // namespace quib::core
