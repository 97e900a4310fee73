// Finding the installed WebView2 runtime without Microsoft's loader: the version the updater
// recorded in the registry, and that version's EmbeddedBrowserWebView.dll under the install
// folder, always named by its full path. A WebView2Loader.dll is never loaded, so none placed
// beside quib.exe can run in its process.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::host::webview2 {

// Where one install of the runtime records its version and keeps its files.
struct RuntimeLocation {
  HKEY root = nullptr;
  std::wstring clients_key;   // the key whose value "pv" is the installed version
  std::wstring install_root;  // the folder that holds one folder per version
  bool per_user = false;      // a folder the user can write (the user's own install)
  std::string name;           // for the log: "HKLM", "HKCU"
};

// The runtime's installs in the order they are tried: the machine's (HKLM, the 32-bit view
// where its updater writes, files under Program Files (x86)), then the user's (HKCU, files
// under %LOCALAPPDATA%). An install whose folder cannot be resolved is left out.
std::vector<RuntimeLocation> installed_runtime_locations();

// Whether `pv` names an installed version: four numbers of at most five digits joined by dots,
// not "0.0.0.0" (what the updater leaves while installing or after removing). Anything else
// (a path, "..", spaces) is refused, since the text becomes part of a path that is loaded.
bool valid_runtime_version(std::wstring_view pv);

struct RuntimeFound {
  std::wstring dll;  // <install root>\<pv>\EBWebView\x64\EmbeddedBrowserWebView.dll
  std::string version;
  std::string location;  // the location's name
};

struct RuntimeSearch {
  std::optional<RuntimeFound> found;
  // Without a runtime: why, one note per location ("HKLM: sin versión", …).
  std::string reason;
};

// The first location, in order, whose "pv" is a valid version and whose DLL is a file. An
// elevated process skips the per-user locations: their files can be replaced by the same user
// without elevation, and the DLL would run with the administrator's rights.
RuntimeSearch find_runtime(const std::vector<RuntimeLocation>& locations, bool elevated);

// %LOCALAPPDATA%\Quib\WebView2, created with its parents: the runtime's profile (cache,
// cookies, local storage), never beside an executable that may sit in Program Files. Nothing
// when the folder cannot be resolved or created.
std::optional<std::wstring> user_data_folder();

}  // namespace quib::host::webview2
