// Environment variables, known folders, the system folders, and the notice to running programs
// that the user's environment changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quib::platform {

enum class KnownFolder {
  Profile,
  Desktop,
  Documents,
  Downloads,
  Pictures,
  Videos,
  Music,
  RoamingAppData,
  LocalAppData,
  LocalAppDataLow,
  ProgramFiles,
  ProgramFilesX86,
  ProgramData,
  Windows,
  StartMenu,
  Programs,
  CommonStartMenu,
  CommonPrograms,
  Public,
  PublicDesktop,
  CameraRoll,
  Screenshots,
  SavedPictures,
};

// The name of a known folder as the emulated PC's pc.json writes it ("Pictures", …).
std::string_view known_folder_name(KnownFolder folder);
std::optional<KnownFolder> known_folder_from_name(std::string_view name);

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; names compare without case. Nothing when it is missing or not
  // valid Unicode.
  virtual std::optional<std::string> variable(std::string_view name) = 0;
  virtual void set_variable(std::string_view name, std::optional<std::string_view> value) = 0;
  // ExpandEnvironmentStringsW: every %NAME% of a defined variable replaced by its value; a
  // reference to an undefined variable, and a lone percent sign, kept as written.
  virtual std::string expand_strings(std::string_view text) = 0;
  // SHGetKnownFolderPath: the folder's current path (redirection included).
  virtual OsResult<std::string> known_folder(KnownFolder folder) = 0;
  // GetSystemDirectoryW: the System32 folder as Windows gives it (the caller checks its length).
  virtual OsResult<std::string> system_directory() = 0;
  // GetWindowsDirectoryW.
  virtual std::string windows_directory() = 0;
  virtual std::string computer_name() = 0;
  virtual std::string user_name() = 0;
  // SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, "Environment", SMTO_ABORTIFHUNG,
  // 5000): tells the running programs (Explorer among them) that the user's environment in the
  // registry changed, so that what they start from now on sees it. A window that does not answer
  // is given up on after 5 s, never waited for as a plain SendMessage would. Fails with the
  // call's error.
  virtual OsResult<void> broadcast_environment_change() = 0;
};

}  // namespace quib::platform
