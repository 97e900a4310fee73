// The process-wide Platform: one installed object that every layer reaches with quib::os().
#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quib {
namespace {

// The owner of the installed platform, and a pointer to it that os() reads without a lock
// (installing happens at start-up or around a test, never while other threads use it).
std::mutex g_install_mutex;
std::unique_ptr<Platform> g_owner;
std::atomic<Platform*> g_current{nullptr};

}  // namespace

Platform& os() {
  Platform* platform = g_current.load(std::memory_order_acquire);
  if (platform == nullptr) {
    std::fputs("quib::os(): no platform is installed (install_platform was never called)\n",
               stderr);
    std::abort();
  }
  return *platform;
}

bool has_platform() { return g_current.load(std::memory_order_acquire) != nullptr; }

std::unique_ptr<Platform> install_platform(std::unique_ptr<Platform> platform) {
  std::lock_guard lock(g_install_mutex);
  std::unique_ptr<Platform> previous = std::move(g_owner);
  g_owner = std::move(platform);
  g_current.store(g_owner.get(), std::memory_order_release);
  return previous;
}

}  // namespace quib
