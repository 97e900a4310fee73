// Named locks: Windows named mutexes in the session's namespace that keep jobs of any of the
// program's processes from overlapping (the system cleanup's lock is a file of the machine
// folder instead: maintenance/pass.h). A take never queues; only the maintenance lock has a
// waiting form, which retries.
#pragma once

#include <chrono>
#include <stop_token>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/mutexes.h"

namespace quib::core {

// The normal maintenance pass and the commands that change files or rules.
inline constexpr std::string_view kMaintenanceMutex = "Local\\QuibMantenimiento";
// The disk backup's copy run (others probe it to learn whether a copy runs).
inline constexpr std::string_view kBackupMutex = "Local\\QuibCopia";
// A verification of the backup: no copy runs while it reads the mirror.
inline constexpr std::string_view kVerifyMutex = "Local\\QuibComprobarCopia";
// The run started when a disk is connected.
inline constexpr std::string_view kDiskConnectedMutex = "Local\\QuibDiscoConectado";
// One question to the assistant.
inline constexpr std::string_view kAssistantMutex = "Local\\QuibIA";
// One sender of the feedback queue at a time.
inline constexpr std::string_view kFeedbackMutex = "Local\\QuibPropuestas";

// The answer of a command that could not take the maintenance lock.
inline constexpr std::string_view kBusyText =
    "Quib está terminando otra pasada. Vuelve a intentarlo en un momento.";

// A held lock. Ownership belongs to the thread that took it: take, work and release on one
// thread. Destroying a lock that is still held releases it.
class NamedLock {
 public:
  explicit NamedLock(std::unique_ptr<platform::MutexHandle> handle);
  ~NamedLock();
  NamedLock(NamedLock&&) noexcept = default;
  NamedLock& operator=(NamedLock&& other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool held() const { return handle_ != nullptr; }
  // Gives up ownership and closes the handle; nothing when already released.
  void release();

 private:
  std::unique_ptr<platform::MutexHandle> handle_;
};

// Takes the lock at once, or nothing when another holder has it or no handle could be opened
// (no handle is kept then). Never waits.
std::optional<NamedLock> try_lock_named_mutex(std::string_view name);

// Releases the ownership and closes the handle. Failures of either step are ignored.
void release_named_mutex(NamedLock&& lock);

struct WaitOptions {
  std::chrono::milliseconds interval{500};
  std::chrono::seconds limit{900};
  // A stop request ends the wait at once, with nothing.
  std::stop_token stop{};
};

// Takes the maintenance lock, retrying every `interval` on the platform's clock: the first
// attempt is immediate and the last is the first made once `limit` has passed since the start.
// Nothing when every attempt failed or the wait was stopped.
std::optional<NamedLock> wait_maintenance_mutex(WaitOptions options = {});
// The same wait for the lock of any name.
std::optional<NamedLock> wait_named_mutex(std::string_view name, WaitOptions options);

// Whether a lock of that name is held now (true) or free, without creating or keeping
// anything.
bool probe_named_mutex(std::string_view name);

}  // namespace quib::core
