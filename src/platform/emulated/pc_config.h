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
//              "exitCode": 0, "stdout": "", "stderr": "", "freeBytesAfter": {"C": 0},
//              "effects": [{"deleteKey": "HKCU\\Software\\…\\Uninstall\\{1}"}, …],
//              "keepsRunning": false, "noProcess": false}]
// }
// Drive "type" is one of "unknown", "noRootDir", "removable", "fixed", "remote", "cdrom",
// "ramdisk". Tool "args" are matched one by one with "*" as a wildcard inside an argument;
// a final "**" matches any further arguments. A tool's "exitCode" may be negative (-1 is the
// code 0xFFFFFFFF, as Windows reports it to a signed reader); "freeBytesAfter" sets the free
// bytes of the drives it names (by letter) when the rule answers a run, as a cleaner frees space.
//
// A rule's "effects" are what the tool does to the PC each time the rule answers a run, an
// elevated start or a shell "open", in order: {"setValue": KEY, "name": N, "type": "REG_SZ" |
// "REG_EXPAND_SZ" | "REG_DWORD", "data": TEXT}, {"deleteValue": KEY, "name": N},
// {"deleteKey": KEY}, {"writeFile": PATH, "text": TEXT}, {"makeFolder": PATH}, {"remove": PATH}
// (a file, or a folder with everything in it). KEY is "HKLM\…" or "HKCU\…" (64-bit view), PATH
// a Windows path; what is to be deleted and is missing is no failure. In every text, {1}, {2}, …
// stand for what the rule's first, second, … "*" matched. A rule with "keepsRunning" answers
// nothing: the tool runs until the run's time limit ends it (and forever without one). A rule
// with "noProcess" answers a shell "open" without a process handle (exit code 0 at once).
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

enum class EffectKind { SetValue, DeleteValue, DeleteKey, WriteFile, MakeFolder, Remove };

struct ToolEffect {
  EffectKind kind = EffectKind::Remove;
  std::string target;           // the registry key (with its hive) or the Windows path
  std::string name;             // the value's name (SetValue, DeleteValue)
  std::string type = "REG_SZ";  // SetValue's value type
  std::string data;             // SetValue's data (decimal for REG_DWORD), WriteFile's text
  bool operator==(const ToolEffect&) const = default;
};

struct ToolRule {
  std::string program;            // full Windows path, compared without case
  std::vector<std::string> args;  // patterns, see above; empty matches no arguments only
  std::uint32_t exit_code = 0;
  std::string out;
  std::string err;
  std::map<char, std::uint64_t> free_bytes_after{};  // drive letter (upper case) -> free bytes
  std::vector<ToolEffect> effects{};
  bool keeps_running = false;
  bool no_process = false;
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
// A tool rule's "effects" array given as JSON text (as quib-pc takes it); 13 when it does not
// parse or holds an effect of another form.
OsResult<std::vector<ToolEffect>> parse_tool_effects(std::string_view json_text);
// Writes pc.json atomically (a temporary file renamed over it).
OsResult<void> save_pc_config(const std::filesystem::path& pc_dir, const PcConfig& config);

std::filesystem::path drive_host_root(const std::filesystem::path& pc_dir, char letter);

}  // namespace quib::platform::emulated
