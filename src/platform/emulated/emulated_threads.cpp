// Threads with a chosen stack size, thread names and priorities, over POSIX threads; the
// processor count of the host.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/emulated/win_errors.h"
#include "platform/threads.h"

namespace quib::platform {

namespace {
void* run_function(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

OsResult<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr); err != 0) return fail(emulated::errno_error(err));
  int err = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (err == 0) {
    err = pthread_create(&thread, &attr, run_function,
                         const_cast<void*>(static_cast<const void*>(&fn)));
  }
  pthread_attr_destroy(&attr);
  if (err != 0) return fail(emulated::errno_error(err));
  pthread_join(thread, nullptr);
  return {};
}

void name_current_thread(std::string_view name) {
  // The host keeps 15 bytes of a thread name.
  constexpr std::size_t kHostNameBytes = 15;
  std::string host_name(name.substr(0, kHostNameBytes));
  (void)pthread_setname_np(pthread_self(), host_name.c_str());
}

OsResult<void> lower_current_thread_priority() {
  // A thread's nice value is its own on the host: one step below normal is two nice steps above
  // the process's own value.
  constexpr int kBelowNormalSteps = 2;
  constexpr int kLowestNice = 19;
  errno = 0;
  int base = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getpid()));
  if (base == -1 && errno != 0) return fail(emulated::errno_error(errno));
  const auto tid = static_cast<id_t>(::gettid());
  if (::setpriority(PRIO_PROCESS, tid, std::min(base + kBelowNormalSteps, kLowestNice)) != 0) {
    return fail(emulated::errno_error(errno));
  }
  return {};
}

unsigned processor_count() {
  long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 ? static_cast<unsigned>(count) : 0;
}

}  // namespace quib::platform
