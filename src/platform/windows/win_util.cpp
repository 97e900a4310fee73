// Text, paths, errors and times of the Win32 backend.
#include "platform/windows/win_util.h"

#include <winternl.h>

#include "base/utf16.h"
#include "base/win_path.h"

namespace quib::platform::windows {
namespace {

// Ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116'444'736'000'000'000;

// The text comes from the module's own message table when one is given, otherwise from the
// system's. It is never empty: a code without a message, or one whose message is only line breaks
// and spaces, yields a text such as "error 1813".
std::string system_message(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the call allocates the text itself and writes its address into `buffer`,
  // hence the cast below and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as they
  // are, since no arguments are passed to fill them.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (n != 0 && buffer != nullptr) text.assign(buffer, n);
  if (buffer != nullptr) LocalFree(buffer);
  // The system ends its messages with a line break (and often a period before it).
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

}  // namespace

std::wstring wide(std::string_view utf8) {
  // wchar_t is 16 bits on Windows, so the units copy over one to one, surrogate pairs included.
  const std::u16string units = text::utf16_of(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  const std::u16string units(text.begin(), text.end());
  return text::utf8_of(units);
}

bool valid_wide(std::wstring_view text) {
  const std::u16string units(text.begin(), text.end());
  return text::valid_utf16(units);
}

OsResult<std::wstring> long_path(std::string_view path) {
  auto read = winpath::read_as_win32(path);
  if (!read) {
    switch (read.error()) {
      case winpath::Win32PathError::NetworkPath:
        return fail(win_error(ERROR_BAD_NETPATH));
      case winpath::Win32PathError::InvalidName:
        return fail(win_error(ERROR_INVALID_NAME));
      case winpath::Win32PathError::NotADrivePath:
        break;
    }
    return fail(win_error(ERROR_PATH_NOT_FOUND));
  }
  // "C:/a/./b" is read as drive C with the names a and b, and becomes "\\?\C:\a\b". A drive root
  // has no names and keeps its backslash: "\\?\C:\". shell_path cuts exactly these four leading
  // characters off again.
  std::string text = "\\\\?\\";
  text.push_back(read->drive);
  text += ":\\";
  for (std::size_t i = 0; i < read->names.size(); ++i) {
    if (i > 0) text.push_back('\\');
    text += read->names[i];
  }
  return wide(text);
}

std::string windows_path_of(std::wstring_view path) {
  // Tested first because the shorter prefix below matches this form too. "\\?\UNC\server\share"
  // loses eight characters and gets two backslashes back: "\\server\share".
  if (path.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + narrow(path.substr(8));
  if (path.starts_with(L"\\\\?\\")) path.remove_prefix(4);
  return narrow(path);
}

OsError win_error(std::uint32_t code) { return OsError{code, system_message(code, nullptr)}; }

OsError win_error(std::uint32_t code, HMODULE module) {
  return OsError{code, system_message(code, module)};
}

// Call it straight after the failing call, since any Windows call in between may replace the
// thread's last error.
OsError last_error() { return win_error(GetLastError()); }

OsError nt_error(long status) {
  return win_error(RtlNtStatusToDosError(static_cast<NTSTATUS>(status)));
}

OsError hresult_error(long hr) {
  const auto code = static_cast<std::uint32_t>(hr);
  // 0x80070005 has the Win32 facility and becomes code 5; 0x80004005 has not and stays whole.
  if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return win_error(HRESULT_CODE(hr));
  return OsError{code, system_message(code, nullptr)};
}

FileTime file_time_of(std::int64_t ticks) {
  return FileTime(FileDuration(ticks - kUnixEpochTicks));
}

FileTime file_time_of(const FILETIME& ft) {
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                               ft.dwLowDateTime);
  return file_time_of(ticks);
}

FILETIME filetime_of(FileTime time) {
  const auto ticks = static_cast<std::uint64_t>(time.time_since_epoch().count() + kUnixEpochTicks);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

std::uint32_t read_bgra_top_down(HBITMAP bitmap, std::uint32_t width, std::uint32_t height,
                                 std::vector<std::uint8_t>& out) {
  // Widening first keeps the product from wrapping at 32 bits. Rows of 4-byte pixels need no
  // padding.
  out.resize(std::size_t{width} * height * 4);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = static_cast<LONG>(width);
  format.bmiHeader.biHeight = -static_cast<LONG>(height);  // rows top to bottom
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return ERROR_DC_NOT_FOUND;
  const int lines = GetDIBits(screen, bitmap, 0, height, out.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  return lines == static_cast<int>(height) ? 0 : ERROR_INVALID_DATA;
}

}  // namespace quib::platform::windows
