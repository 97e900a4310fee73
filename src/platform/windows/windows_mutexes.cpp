// Named mutexes: CreateMutexW asking for ownership, and a probe that opens without creating.
#include <windows.h>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

class WindowsMutexHandle final : public MutexHandle {
 public:
  WindowsMutexHandle(Handle handle, bool owned) : handle_(std::move(handle)), owned_(owned) {}
  // Gives ownership back before closing, so that a later owner does not find it abandoned.
  ~WindowsMutexHandle() override { release(); }
  void release() override {
    if (owned_) ReleaseMutex(handle_.get());
    owned_ = false;
  }

 private:
  Handle handle_;
  bool owned_;
};

class WindowsMutexes final : public Mutexes {
 public:
  CreatedMutex create(std::string_view name) override {
    const std::wstring wname = wide(name);
    Handle handle(CreateMutexW(nullptr, TRUE, wname.c_str()));
    const DWORD error = GetLastError();
    CreatedMutex created;
    if (!handle.valid()) return created;
    // An existing mutex is opened without ownership, whatever was asked.
    created.already_existed = error == ERROR_ALREADY_EXISTS;
    created.handle = std::make_unique<WindowsMutexHandle>(std::move(handle), !created.already_existed);
    return created;
  }

  MutexState probe(std::string_view name) override {
    Handle handle(OpenMutexW(SYNCHRONIZE, FALSE, wide(name).c_str()));
    if (handle.valid()) return MutexState::Held;
    // Only "not found" says that no such mutex exists: one that exists but may not be opened
    // (the system account's, seen from the user's token) is someone else's and counts as held.
    return GetLastError() == ERROR_FILE_NOT_FOUND ? MutexState::Free : MutexState::Held;
  }
};

}  // namespace

std::unique_ptr<Mutexes> make_mutexes() { return std::make_unique<WindowsMutexes>(); }

}  // namespace quib::platform::windows
