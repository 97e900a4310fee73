// Drives and volumes: GetLogicalDrives, GetDriveTypeW, GetDiskFreeSpaceExW and
// GetVolumeInformationW.
#include <windows.h>

#include "platform/windows/win_util.h"
#include "platform/windows/windows_facilities.h"

namespace quib::platform::windows {
namespace {

// Answers drive and volume queries with direct Win32 calls and keeps no state between them. Roots
// are widened for the call, and returned names are narrowed on the way back. Only the disk space
// and volume information queries can report an error; the other two hand back the system's number
// as it is.
class WindowsVolumes final : public Volumes {
 public:
  std::uint32_t logical_drives() override { return GetLogicalDrives(); }

  DriveType drive_type(std::string_view root) override {
    // The cast relies on DriveType using the same numbers as GetDriveTypeW, such as 3 for a fixed
    // drive.
    return static_cast<DriveType>(GetDriveTypeW(wide(root).c_str()));
  }

  OsResult<DiskSpace> disk_space(std::string_view root) override {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    if (!GetDiskFreeSpaceExW(wide(root).c_str(), &available, &total, &free)) {
      return fail(last_error());
    }
    // The call fills available, total and free, while DiskSpace takes total, free, available.
    // Under a per-user quota, available can be smaller than free.
    return DiskSpace{total.QuadPart, free.QuadPart, available.QuadPart};
  }

  OsResult<VolumeInformation> volume_information(std::string_view root) override {
    wchar_t label[MAX_PATH + 1] = {};
    wchar_t file_system[MAX_PATH + 1] = {};
    DWORD serial = 0;
    if (!GetVolumeInformationW(wide(root).c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr,
                               file_system, MAX_PATH + 1)) {
      return fail(last_error());
    }
    return VolumeInformation{narrow(label), narrow(file_system), serial};
  }
};

}  // namespace

std::unique_ptr<Volumes> make_volumes() { return std::make_unique<WindowsVolumes>(); }

}  // namespace quib::platform::windows
