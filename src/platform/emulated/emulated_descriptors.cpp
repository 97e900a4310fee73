// The security descriptors the emulated PC gives its items: Windows' own folders and NTFS drive
// roots as Windows sets them, a new item's default, and the SDDL text checks.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sddl.h"
#include "base/text.h"
#include "platform/emulated/emulated_state.h"
#include "platform/emulated/meta_store.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

// TrustedInstaller, the owner of Windows' own folders.
constexpr std::string_view kTrustedInstallerSid =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

std::string_view without_trailing_backslashes(std::string_view path) {
  while (path.size() > 2 && path.back() == '\\') path.remove_suffix(1);
  return path;
}

bool same_folder(std::string_view a, std::string_view b) {
  return text::equal_ignoring_case(without_trailing_backslashes(a), without_trailing_backslashes(b));
}

}  // namespace

std::optional<std::string> windows_own_descriptor(State& state, std::string_view windows_path) {
  auto config = state.config();
  std::vector<std::string> windows_own;
  if (config->windows_directory.size() >= 2) {
    windows_own.push_back(config->windows_directory.substr(0, 2));
  }
  windows_own.push_back(config->windows_directory);
  for (KnownFolder folder : {KnownFolder::ProgramFiles, KnownFolder::ProgramFilesX86}) {
    auto it = config->known_folders.find(std::string(known_folder_name(folder)));
    if (it != config->known_folders.end()) windows_own.push_back(it->second);
  }
  for (const std::string& own : windows_own) {
    if (!same_folder(windows_path, own)) continue;
    const std::string ti(kTrustedInstallerSid);
    std::string descriptor =
        "O:" + ti + "G:" + ti + "D:PAI(A;;FA;;;" + ti + ")(A;OICIIO;GA;;;" + ti +
        ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
        "(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)";
    // On the system drive's root signed-in users may also add folders and change what is in
    // them.
    if (&own == &windows_own.front() && windows_own.size() > 1 && own.size() == 2) {
      descriptor += "(A;;LC;;;AU)(A;OICIIO;SDGXGWGR;;;AU)";
    }
    return descriptor;
  }
  // The root of another NTFS drive, as Windows formats it: administrators and the system own
  // and change it, signed-in users add folders to it and change what is below them, users read.
  const std::string_view trimmed = without_trailing_backslashes(windows_path);
  if (trimmed.size() == 2 && trimmed[1] == ':') {
    for (const DriveConfig& drive : config->drives) {
      if (text::ascii_lower(drive.letter) != text::ascii_lower(trimmed[0]) ||
          drive.file_system != "NTFS") {
        continue;
      }
      return "O:BAG:SYD:AI(A;OICIIO;0x1301bf;;;AU)(A;;LC;;;AU)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"
             "(A;OICI;0x1200a9;;;BU)";
    }
  }
  return std::nullopt;
}

std::string default_security_descriptor(State& state, std::string_view windows_path,
                                        std::string_view owner) {
  if (auto own = windows_own_descriptor(state, windows_path)) return *own;
  const std::string who(owner);
  return "O:" + who + "D:AI(A;OICIID;FA;;;" + who + ")";
}

OsResult<void> check_sddl_text(std::string_view sddl) {
  constexpr std::uint32_t kInvalidSecurityDescriptor = 1338;
  bool looks_like_sddl = sddl.starts_with("O:") || sddl.starts_with("G:") ||
                         sddl.starts_with("D:") || sddl.starts_with("S:");
  if (!looks_like_sddl || sddl.size() > kMaxSecurityDescriptor) {
    return fail(win_error(kInvalidSecurityDescriptor));
  }
  return {};
}

std::optional<std::string> sddl_owner_sid(std::string_view sddl) {
  if (!sddl.starts_with("O:")) return std::nullopt;
  std::string_view owner = sddl.substr(2);
  // The owner runs to the next section ("G:", "D:", "S:").
  for (std::size_t at = 0; at + 1 < owner.size(); ++at) {
    if (owner[at + 1] == ':' && (owner[at] == 'G' || owner[at] == 'D' || owner[at] == 'S')) {
      owner = owner.substr(0, at);
      break;
    }
  }
  if (owner == "BA") return std::string(kAdministratorsSid);
  if (owner == "SY") return std::string("S-1-5-18");
  if (owner.starts_with("S-1-")) return std::string(owner);
  return std::nullopt;
}
}  // namespace quib::platform::emulated
