// Threads with a chosen stack size, over POSIX threads.
#include <pthread.h>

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

}  // namespace quib::platform
