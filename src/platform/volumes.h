// Drives and volumes: the logical drive mask and, per drive root ("C:\"), its type, space and
// volume information.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quib::platform {

// GetDriveTypeW's answers.
enum class DriveType : std::uint32_t {
  Unknown = 0,
  NoRootDir = 1,
  Removable = 2,
  Fixed = 3,
  Remote = 4,
  CdRom = 5,
  RamDisk = 6,
};

struct DiskSpace {
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;       // all free bytes of the volume
  std::uint64_t available_bytes = 0;  // free bytes available to the current user
};

struct VolumeInformation {
  std::string label;        // empty when the volume has none
  std::string file_system;  // "NTFS", "FAT32", …
  std::uint32_t serial = 0;
};

class Volumes {
 public:
  virtual ~Volumes() = default;
  // Bit 0 for A: up to bit 25 for Z:.
  virtual std::uint32_t logical_drives() = 0;
  virtual DriveType drive_type(std::string_view root) = 0;
  virtual OsResult<DiskSpace> disk_space(std::string_view root) = 0;
  virtual OsResult<VolumeInformation> volume_information(std::string_view root) = 0;
};

}  // namespace quib::platform
