// Finding the installed WebView2 runtime: registry version, then the file of that version.
#include "lib/host/webview2/runtime.h"

#include <shlobj.h>


#include "platform/windows/win_util.h"

namespace quib::host::webview2 {
namespace {

using platform::windows::narrow;

// The updater's client id of the WebView2 runtime (the evergreen release channel).
constexpr const wchar_t* kClientsKeyMachine =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientsKeyUser =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Starts with a backslash because SHGetKnownFolderPath returns the folder without a trailing one;
// kDllInVersion does the same after the version.
constexpr const wchar_t* kApplicationFolder = L"\\Microsoft\\EdgeWebView\\Application";
constexpr const wchar_t* kDllInVersion = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
// A version is at most 4 × 5 digits and 3 dots; the value read is bounded a little above.
constexpr DWORD kMaxVersionChars = 64;

// The shell allocates the path, so it is copied into a string before being freed. CoTaskMemFree
// also runs on failure and accepts the null left there.
std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) {
    CoTaskMemFree(path);
    return std::nullopt;
  }
  std::wstring out(path);
  CoTaskMemFree(path);
  return out;
}

// The text value "pv" of the key; nothing when it is missing, of another type or too long.
std::optional<std::wstring> read_version(HKEY root, const std::wstring& key) {
  wchar_t buffer[kMaxVersionChars + 1] = {};
  // The call is offered one character less than the buffer holds, so the zeroed last element ends
  // the text. A value that does not fit makes the call fail instead of being cut short.
  DWORD bytes = sizeof buffer - sizeof(wchar_t);
  const LSTATUS status =
      RegGetValueW(root, key.c_str(), L"pv", RRF_RT_REG_SZ, nullptr, buffer, &bytes);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return std::wstring(buffer);
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

std::vector<RuntimeLocation> installed_runtime_locations() {
  std::vector<RuntimeLocation> out;
  if (auto programs = known_folder(FOLDERID_ProgramFilesX86)) {
    out.push_back({HKEY_LOCAL_MACHINE, kClientsKeyMachine, *programs + kApplicationFolder, false,
                   "HKLM"});
  }
  if (auto local = known_folder(FOLDERID_LocalAppData)) {
    out.push_back({HKEY_CURRENT_USER, kClientsKeyUser, *local + kApplicationFolder, true, "HKCU"});
  }
  return out;
}

// One pass: `digits` counts the current number's digits and `parts` the dots passed.
// "120.0.2210.91" ends with parts 3 and digits 2, and is accepted. "1..2.3" stops at the second
// dot with digits 0.
bool valid_runtime_version(std::wstring_view pv) {
  int parts = 0;
  std::size_t digits = 0;
  bool nonzero = false;
  for (wchar_t c : pv) {
    if (c >= L'0' && c <= L'9') {
      // Leading zeros count too, so "000120.0.0.1" is refused at its sixth digit.
      if (++digits > 5) return false;
      nonzero = nonzero || c != L'0';
    } else if (c == L'.') {
      if (digits == 0) return false;
      ++parts;
      digits = 0;
    } else {
      return false;
    }
  }
  // The last number has no dot after it, so its digits are checked here; this also refuses an
  // empty text and "1.2.3.".
  return digits > 0 && parts == 3 && nonzero;
}

RuntimeSearch find_runtime(const std::vector<RuntimeLocation>& locations, bool elevated) {
  RuntimeSearch search;
  auto note = [&](const RuntimeLocation& location, std::string_view text) {
    if (!search.reason.empty()) search.reason += "; ";
    search.reason += location.name + ": " + std::string(text);
  };
  for (const RuntimeLocation& location : locations) {
    // Tested before the registry is read, so an elevated process takes neither a version nor a
    // path from a per-user install.
    if (elevated && location.per_user) {
      note(location, "no se usa en un proceso elevado");
      continue;
    }
    auto pv = read_version(location.root, location.clients_key);
    if (!pv) {
      note(location, "sin versión");
      continue;
    }
    if (!valid_runtime_version(*pv)) {
      note(location, "versión no válida");
      continue;
    }
    // Joined only after the version check: with digits and dots alone, `pv` adds exactly one
    // folder level below install_root.
    std::wstring dll = location.install_root + L"\\" + *pv + kDllInVersion;
    if (!is_file(dll)) {
      note(location, "falta " + narrow(dll));
      continue;
    }
    search.found = RuntimeFound{std::move(dll), narrow(*pv), location.name};
    // Drops the notes of locations tried earlier, so `reason` is empty exactly when `found` is
    // set.
    search.reason.clear();
    return search;
  }
  // With no locations the loop leaves no note, and the caller would get a failure without a
  // reason.
  if (locations.empty()) search.reason = "no se encuentran sus carpetas";
  return search;
}

std::optional<std::wstring> user_data_folder() {
  auto local = known_folder(FOLDERID_LocalAppData);
  if (!local) return std::nullopt;
  std::wstring folder = *local + L"\\Quib";
  // CreateDirectoryW makes one level per call, so the parent comes first. ERROR_ALREADY_EXISTS is
  // accepted because later runs find both folders in place.
  for (const std::wstring& step : {folder, folder + L"\\WebView2"}) {
    if (!CreateDirectoryW(step.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return std::nullopt;
    }
  }
  return folder + L"\\WebView2";
}

}  // namespace quib::host::webview2
