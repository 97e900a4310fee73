// Internal to the Win32 backend: what the COM-based facilities share (the shell, thumbnails,
// Store packages, the search index, the task scheduler, notifications): an owning interface
// pointer, the path the shell parses, and an HRESULT kept whole as the error's code, with the
// failing object's description.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "platform/windows/win_util.h"

namespace quib::platform::windows {

// Owns one reference to a COM interface; released when destroyed.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The slot a call fills with a new reference (any held one is released first).
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// The HRESULT itself as the code (0x80070005 stays 0x80070005), with the system's message.
inline OsError hresult_failure(HRESULT hr) {
  return OsError{static_cast<std::uint32_t>(hr), hresult_error(hr).message};
}

// The failure of a COM or Windows Runtime call: its HRESULT, with the description that the
// failing object left in the thread's error object (GetErrorInfo, which also clears it), else
// the system's message.
inline OsError com_failure(HRESULT hr) {
  OsError error = hresult_failure(hr);
  ComRef<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) == S_OK && info) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
      std::wstring text(description, SysStringLen(description));
      SysFreeString(description);
      while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
      }
      if (!text.empty()) error.message = narrow(text);
    }
  }
  return error;
}

// Success, or the failure of a call that answered `hr`.
inline OsResult<void> com_checked(HRESULT hr) {
  if (FAILED(hr)) return fail(com_failure(hr));
  return {};
}

// The path as the shell parses it: read as the rest of the program reads a Windows path (see
// long_path), without the "\\?\" prefix, which the shell's parser does not take.
inline OsResult<std::wstring> shell_path(std::string_view path) {
  std::wstring full = TRY(long_path(path));
  return full.substr(4);
}

}  // namespace quib::platform::windows
