// Environment variables, known folders and the system folders, from the system itself, and the
// broadcast that tells running programs the user's environment changed.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <array>
#include <utility>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

const std::array<std::pair<KnownFolder, const KNOWNFOLDERID*>, 23> kFolderIds{{
    {KnownFolder::Profile, &FOLDERID_Profile},
    {KnownFolder::Desktop, &FOLDERID_Desktop},
    {KnownFolder::Documents, &FOLDERID_Documents},
    {KnownFolder::Downloads, &FOLDERID_Downloads},
    {KnownFolder::Pictures, &FOLDERID_Pictures},
    {KnownFolder::Videos, &FOLDERID_Videos},
    {KnownFolder::Music, &FOLDERID_Music},
    {KnownFolder::RoamingAppData, &FOLDERID_RoamingAppData},
    {KnownFolder::LocalAppData, &FOLDERID_LocalAppData},
    {KnownFolder::LocalAppDataLow, &FOLDERID_LocalAppDataLow},
    {KnownFolder::ProgramFiles, &FOLDERID_ProgramFiles},
    {KnownFolder::ProgramFilesX86, &FOLDERID_ProgramFilesX86},
    {KnownFolder::ProgramData, &FOLDERID_ProgramData},
    {KnownFolder::Windows, &FOLDERID_Windows},
    {KnownFolder::StartMenu, &FOLDERID_StartMenu},
    {KnownFolder::Programs, &FOLDERID_Programs},
    {KnownFolder::CommonStartMenu, &FOLDERID_CommonStartMenu},
    {KnownFolder::CommonPrograms, &FOLDERID_CommonPrograms},
    {KnownFolder::Public, &FOLDERID_Public},
    {KnownFolder::PublicDesktop, &FOLDERID_PublicDesktop},
    {KnownFolder::CameraRoll, &FOLDERID_CameraRoll},
    {KnownFolder::Screenshots, &FOLDERID_Screenshots},
    {KnownFolder::SavedPictures, &FOLDERID_SavedPictures},
}};

// Calls a Win32 function that fills a wide buffer and answers the length it wrote, or the size it
// needs when the buffer is too small; empty when it fails.
template <typename Fn>
std::optional<std::wstring> fill_wide(Fn&& fn) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = fn(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.assign(n + 1, L'\0');
  }
  return std::nullopt;
}

class WindowsEnvironment final : public Environment {
 public:
  std::optional<std::string> variable(std::string_view name) override {
    const std::wstring key = wide(name);
    SetLastError(ERROR_SUCCESS);
    auto value = fill_wide([&](wchar_t* buffer, DWORD size) {
      return GetEnvironmentVariableW(key.c_str(), buffer, size);
    });
    if (!value) {
      // A variable set to the empty text answers 0 with no error.
      if (GetLastError() == ERROR_SUCCESS) return std::string();
      return std::nullopt;
    }
    if (!valid_wide(*value)) return std::nullopt;
    return narrow(*value);
  }

  void set_variable(std::string_view name, std::optional<std::string_view> value) override {
    const std::wstring key = wide(name);
    if (value) {
      SetEnvironmentVariableW(key.c_str(), wide(*value).c_str());
    } else {
      SetEnvironmentVariableW(key.c_str(), nullptr);
    }
  }

  std::string expand_strings(std::string_view text) override {
    const std::wstring source = wide(text);
    if (source.empty()) return {};
    std::wstring buffer(source.size() + 256, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
      const DWORD n =
          ExpandEnvironmentStringsW(source.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::string(text);
      // The answer counts the terminating NUL.
      if (n <= buffer.size()) {
        buffer.resize(n - 1);
        return narrow(buffer);
      }
      buffer.assign(n, L'\0');
    }
    return std::string(text);
  }

  OsResult<std::string> known_folder(KnownFolder folder) override {
    for (const auto& [known, id] : kFolderIds) {
      if (known != folder) continue;
      wchar_t* path = nullptr;
      const HRESULT hr = SHGetKnownFolderPath(*id, 0, nullptr, &path);
      std::string out = SUCCEEDED(hr) && path != nullptr ? narrow(path) : std::string();
      CoTaskMemFree(path);
      if (FAILED(hr)) return fail(hresult_error(hr));
      return out;
    }
    return fail(win_error(ERROR_FILE_NOT_FOUND));
  }

  OsResult<std::string> system_directory() override {
    auto dir = fill_wide([](wchar_t* buffer, DWORD size) {
      return GetSystemDirectoryW(buffer, static_cast<UINT>(size));
    });
    if (!dir) return fail(last_error());
    return narrow(*dir);
  }

  std::string windows_directory() override {
    auto dir = fill_wide([](wchar_t* buffer, DWORD size) {
      return GetWindowsDirectoryW(buffer, static_cast<UINT>(size));
    });
    return dir ? narrow(*dir) : std::string();
  }

  std::string computer_name() override {
    wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(buffer, &size)) return {};
    return narrow(std::wstring_view(buffer, size));
  }

  std::string user_name() override {
    wchar_t buffer[257] = {};
    DWORD size = 257;
    if (!GetUserNameW(buffer, &size) || size == 0) return {};
    return narrow(std::wstring_view(buffer, size - 1));  // the size counts the NUL
  }

  OsResult<void> broadcast_environment_change() override {
    static constexpr wchar_t kArea[] = L"Environment";
    DWORD_PTR answer = 0;
    // A hung window is given up on rather than waited for; with HWND_BROADCAST the call tells
    // only whether it could be sent, not how each window answered.
    if (SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(kArea),
                            SMTO_ABORTIFHUNG, 5000, &answer) == 0) {
      return fail(last_error());
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Environment> make_environment() { return std::make_unique<WindowsEnvironment>(); }

}  // namespace quib::platform::windows
