// The folder names of Windows, its components and the drivers' vendors, which no program's
// removal or move may take for a program's own folder.
#include "core/programs/system_folder_names.h"

#include <algorithm>
#include <array>

namespace quib::programs {
namespace {

// Answers whether a folder name is reserved, first by exact match against a fixed list and then by
// three prefixes. The comparison is case-sensitive and the entries are lower case, so callers must
// lower-case the name first. The array's size has to change with its entries: too small does not
// compile, and too large adds empty strings that would match an empty name.
constexpr std::array<std::string_view, 62> kSkipList = {
    "microsoft", "windows", "windowsapps", "common files", "internet explorer",
    "modifiablewindowsapps", "reference assemblies", "msbuild", "dotnet",
    "uninstall information", "packages", "temp", "comms", "connecteddevicesplatform",
    "publishers", "programs", "d3dscache", "crashdumps", "peerdistrepub", "speech", "usoshared",
    "usoprivate", "package cache", "ssh", "softwaredistribution", "application data",
    "start menu", "templates", "documents", "desktop", "history", "virtualstore", "diagnostics",
    "placeholdertilelogofolder", "isolatedstorage", "windowspowershell",
    "regid.1991-06.com.microsoft", "microsoft.net", "microsoft_corporation", "nvidia",
    "nvidia corporation", "intel", "realtek", "amd", "default", "identities", "media player",
    "sun", "fontcache", "iconcache", "cache", "gamedvr", "elevateddiagnostics", "powershell",
    "wsl", "packagestaging", "whesvc", "backup", "almacenamiento", "quib", "app.quib.desktop",
    ".quib"};

}  // namespace

bool is_system_folder_name(std::string_view lower_name) {
  // Listed names match whole: "amd" is reserved, "amd tools" is not.
  if (std::find(kSkipList.begin(), kSkipList.end(), lower_name) != kSkipList.end()) return true;
  // The prefixes reach beyond the list, for example to "windows defender" and to folders named by
  // a GUID in braces.
  return lower_name.starts_with("microsoft") || lower_name.starts_with("windows") ||
         lower_name.starts_with("{");
}

}  // namespace quib::programs
