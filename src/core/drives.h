// The drives of the PC: letter, root, kind, label, file system, serial number, size and free
// space, and which one is the system drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::core {

enum class DriveKind { Fixed, Removable, Network, Other };

// "fixed", "removable", "network" or "other".
std::string_view serialize_drive_kind(DriveKind kind);

struct DriveInfo {
  std::string letter;       // "C:"
  std::string root;         // "C:\"
  std::string label;        // empty when the volume has none
  std::string file_system;  // "NTFS", "FAT32", …; empty when Windows gives none
  DriveKind kind = DriveKind::Other;
  bool is_system = false;
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;  // all free bytes of the volume, not only the user's quota
  std::uint64_t used_bytes = 0;  // total - free, 0 when free is the larger
  std::string serial;            // eight upper-case hex digits, "00000000" when unknown
  bool operator==(const DriveInfo&) const = default;
};

inline constexpr std::string_view kDefaultSystemDrive = "C:";

// The "SystemDrive" variable in upper case ("C:") when it has exactly two characters, else
// "C:".
std::string system_drive();

// The drive with letter index `index` (0 for A: to 25 for Z:). Nothing when its space figures
// cannot be read (an empty card reader or optical drive, an unreachable network drive) or the
// index is out of range. Missing volume information leaves label and file system empty and the
// serial "00000000". `is_system` compares the letter with `system_drive` exactly.
std::optional<DriveInfo> drive_info(std::uint32_t index, std::string_view system_drive);

// drive_info for each set bit 0 to 25 of `mask`, in letter order; drives without space figures
// are left out.
std::vector<DriveInfo> collect_drives(std::uint32_t mask, std::string_view system_drive);

// The drives of the PC now: the logical drive mask and the system drive, read anew each call.
std::vector<DriveInfo> all_drives();

}  // namespace quib::core
