// Threads with a chosen stack reserve, thread names and priorities, and the processor count,
// over the Win32 thread functions.
#include <windows.h>

#include "platform/threads.h"
#include "platform/windows/win_util.h"

namespace quib::platform {
namespace {

DWORD WINAPI run_function(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return 0;
}

// SetThreadDescription is looked up at run time: older systems lack it.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

}  // namespace

OsResult<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  windows::Handle thread(CreateThread(nullptr, stack_bytes, run_function,
                                      const_cast<void*>(static_cast<const void*>(&fn)),
                                      STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  if (!thread.valid()) return fail(windows::last_error());
  WaitForSingleObject(thread.get(), INFINITE);
  return {};
}

void name_current_thread(std::string_view name) {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return;
  auto set = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  if (set == nullptr) return;
  (void)set(GetCurrentThread(), windows::wide(name).c_str());
}

OsResult<void> lower_current_thread_priority() {
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL)) {
    return fail(windows::last_error());
  }
  return {};
}

unsigned processor_count() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

}  // namespace quib::platform
