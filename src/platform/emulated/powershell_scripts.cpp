// The list of the program's fixed PowerShell scripts that the emulated powershell.exe answers;
// each is written in a file of its own. Add one line per script.
#include "platform/emulated/builtin_tools.h"
#include "platform/emulated/powershell_moves.h"

namespace quib::platform::emulated {

const std::vector<PowerShellScript>& powershell_scripts() {
  static const std::vector<PowerShellScript> scripts = {
      {"Remove-AppxPackage", answer_appx_removal},
      {"shortcut listing", answer_shortcut_listing},
      {"folder users", answer_folder_users},
      {"Get-AppxVolume", answer_appx_volume_ready},
      {"Add-AppxVolume", answer_appx_volume_prepare},
      {"Move-AppxPackage", answer_appx_move},
      {"Get-Partition", answer_partitions},
      {"Get-PhysicalDisk", answer_physical_disks},
      {"Get-StorageReliabilityCounter", answer_disk_reliability},
  };
  return scripts;
}

}  // namespace quib::platform::emulated
