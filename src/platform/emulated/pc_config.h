// The machine description of an emulated PC (pc.json) and the layout of its folder.
//
// An emulated PC is a host folder:
//   pc.json         this machine description
//   drives/<L>/     the contents of drive L: (upper-case letter)
//   registry.json   the registry hives
//   state/          what the emulated OS keeps (failures to inject, tasks, credentials, …)
//   log/            what the program asked of the OS, one JSON line per request
//
// pc.json, with every key optional except "drives":
// {
//   "computerName": "PC-CASA",
//   "user": {"name": "usuario", "sid": "S-1-5-21-…-1001"},
//   "session": 1,
//   "timeZone": "Europe/Madrid",
//   "windowsDirectory": "C:\\Windows",
//   "systemDirectory": "C:\\Windows\\System32",   GetSystemDirectoryW's answer
//   "environment": {"SystemDrive": "C:", "APPDATA": "…", …},
//   "knownFolders": {"Profile": "C:\\Users\\usuario", "Pictures": "…", …},
//   "drives": [{"letter": "C", "type": "fixed", "label": "Windows", "fileSystem": "NTFS",
//               "serial": 1234, "totalBytes": 0, "freeBytes": 0, "readOnly": false,
//               "present": true, "failSpaceQuery": false, "failVolumeQuery": false}],
//   "elevation": "accept" | "refuse",
//   "quibExe": "C:\\Program Files\\Quib\\quib.exe",
//   "tools": [{"program": "C:\\Windows\\System32\\schtasks.exe", "args": ["/Query", "*"],
//              "exitCode": 0, "stdout": "", "stderr": "", "freeBytesAfter": {"C": 0}}]
// }
// Drive "type" is one of "unknown", "noRootDir", "removable", "fixed", "remote", "cdrom",
// "ramdisk". Tool "args" are matched one by one with "*" as a wildcard inside an argument;
// a final "**" matches any further arguments. A tool's "exitCode" may be negative (-1 is the
// code 0xFFFFFFFF, as Windows reports it to a signed reader); "freeBytesAfter" sets the free
// bytes of the drives it names (by letter) when the rule answers a run, as a cleaner frees space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/volumes.h"

namespace quib::platform::emulated {

struct DriveConfig {
  char letter = 'C';  // upper case
  DriveType type = DriveType::Fixed;
  std::string label;
  std::string file_system = "NTFS";
  std::uint32_t serial = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool read_only = false;
  bool present = true;            // false: unplugged (listed in no mask, contents kept)
  bool fail_space_query = false;  // GetDiskFreeSpaceExW fails
  bool fail_volume_query = false; // GetVolumeInformationW fails
};

struct ToolRule {
  std::string program;            // full Windows path, compared without case
  std::vector<std::string> args;  // patterns, see above; empty matches no arguments only
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
  std::map<char, std::uint64_t> free_bytes_after{};  // drive letter (upper case) -> free bytes
};

enum class ElevationPolicy { Accept, Refuse };

struct PcConfig {
  std::string computer_name = "PC-CASA";
  std::string user_name = "usuario";
  std::string user_sid = "S-1-5-21-3623811015-3361044348-30300820-1001";
  std::uint32_t session = 1;
  std::string time_zone = "Europe/Madrid";
  std::string windows_directory = "C:\\Windows";
  std::string system_directory = "C:\\Windows\\System32";
  std::map<std::string, std::string> environment;
  std::map<std::string, std::string> known_folders;
  std::vector<DriveConfig> drives;
  ElevationPolicy elevation = ElevationPolicy::Accept;
  std::string quib_exe = "C:\\Program Files\\Quib\\quib.exe";
  std::vector<ToolRule> tools;

  const DriveConfig* drive(char letter) const;
  DriveConfig* drive(char letter);
};

// Reads pc.json of the PC folder. Fails with 2 when it is missing, with 13 (invalid data)
// when it does not parse.
OsResult<PcConfig> load_pc_config(const std::filesystem::path& pc_dir);
// Writes pc.json atomically (a temporary file renamed over it).
OsResult<void> save_pc_config(const std::filesystem::path& pc_dir, const PcConfig& config);

std::filesystem::path drive_host_root(const std::filesystem::path& pc_dir, char letter);

}  // namespace quib::platform::emulated
