// Internal to the Win32 backend: UTF-8 ↔ wide text, Windows paths ↔ wide "\\?\" paths, errors
// with the system's message, handles and file times.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/files.h"

namespace quib::platform::windows {

// UTF-8 to wide text and back, over the strict conversions of src/base: invalid input becomes
// U+FFFD the same way as everywhere else.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);
// Whether the wide text is well-formed UTF-16 (no lone surrogate).
bool valid_wide(std::wstring_view text);

// The wide "\\?\X:\…" path of a Windows path. "\\?\" turns Windows' own normalisation off, so
// the text is read first as the rest of the program reads it (winpath::read_as_win32: "/" also
// separates, "." dropped, ".." applied, trailing dots and spaces cut). Fails with 3 for a path
// that is not a drive path, 53 for a network path, 123 for a refused character.
OsResult<std::wstring> long_path(std::string_view path);
// The Windows path of a wide path the system gave ("\\?\" taken off).
std::string windows_path_of(std::wstring_view path);

// The error `code` with the system's message for it.
OsError win_error(std::uint32_t code);
// The error `code` with the message that `module` (a DLL with its own message table, such as
// winhttp.dll) holds for it.
OsError win_error(std::uint32_t code, HMODULE module);
// GetLastError() as an error.
OsError last_error();
// An NTSTATUS turned into its Windows error (RtlNtStatusToDosError).
OsError nt_error(long status);
// An HRESULT with the system's message: a Win32 error wrapped in it keeps its own code.
OsError hresult_error(long hr);

// Owns a kernel handle; closed when destroyed.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

// FILETIME (100-ns ticks since 1601) ↔ the platform's file time (on the Unix epoch).
FileTime file_time_of(const FILETIME& ft);
FileTime file_time_of(std::int64_t ticks_since_1601);
FILETIME filetime_of(FileTime time);

// Copies a bitmap's pixels into `out` as 32-bit BGRA rows from top to bottom (width × height × 4
// bytes). 0 when every row came, else the Win32 error: ERROR_DC_NOT_FOUND without a screen to
// read through, ERROR_INVALID_DATA when fewer rows came.
std::uint32_t read_bgra_top_down(HBITMAP bitmap, std::uint32_t width, std::uint32_t height,
                                 std::vector<std::uint8_t>& out);

}  // namespace quib::platform::windows
