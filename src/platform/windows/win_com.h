// Internal to the Win32 backend: what the COM-based facilities share (the shell, thumbnails,
// Store packages, the search index): an owning interface pointer, the path the shell parses,
// and an HRESULT kept whole as the error's code.
#pragma once

#include <windows.h>
#include <objbase.h>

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

// The path as the shell parses it: read as the rest of the program reads a Windows path (see
// long_path), without the "\\?\" prefix, which the shell's parser does not take.
inline OsResult<std::wstring> shell_path(std::string_view path) {
  std::wstring full = TRY(long_path(path));
  return full.substr(4);
}

}  // namespace quib::platform::windows
