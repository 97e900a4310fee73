// The emulated PC's drives and volumes, answered from the drives of pc.json.
#include <cctype>

#include "platform/emulated/emulated_state.h"
#include "platform/emulated/win_errors.h"

namespace quib::platform::emulated {
namespace {

// The drive letter of a root such as "C:\" or "c:" (upper case), or nothing.
std::optional<char> root_letter(std::string_view root) {
  // Only the first two characters count, so "C:", "C:\" and "C:\Users" all give 'C', while "C" or
  // "\\server" gives nothing.
  if (root.size() < 2 || root[1] != ':') return std::nullopt;
  // isalpha() and toupper() are undefined for a negative char, hence the unsigned one; the 0x80
  // bound keeps out other letters of the host's locale, so the result is A to Z.
  auto c = static_cast<unsigned char>(root[0]);
  if (c >= 0x80 || std::isalpha(c) == 0) return std::nullopt;
  return static_cast<char>(std::toupper(c));
}

class EmulatedVolumes final : public Volumes {
 public:
  explicit EmulatedVolumes(State& state) : state_(state) {}

  std::uint32_t logical_drives() override {
    std::uint32_t mask = 0;
    auto config = state_.config();
    for (const auto& drive : config->drives) {
      // Bit 0 stands for A: with C and E present the mask is 4 + 16 = 20. The letter must be an
      // upper-case A to Z, or the shift is out of range.
      if (drive.present) mask |= 1u << static_cast<unsigned>(drive.letter - 'A');
    }
    return mask;
  }

  DriveType drive_type(std::string_view root) override {
    auto letter = root_letter(root);
    if (!letter) return DriveType::NoRootDir;
    auto config = state_.config();
    const DriveConfig* drive = config->drive(*letter);
    // An unplugged drive looks the same as an unknown one here, whereas find() gives them
    // different errors.
    if (drive == nullptr || !drive->present) return DriveType::NoRootDir;
    return drive->type;
  }

  OsResult<DiskSpace> disk_space(std::string_view root) override {
    // Asked before the root is looked at, so an injected failure is used up even by a call on a
    // drive that does not exist.
    if (auto injected = state_.faults.check("GetDiskFreeSpaceEx")) return fail(*injected);
    auto drive = TRY(find(root));
    if (drive.fail_space_query) return fail(win_error(win::kNotReady));
    return DiskSpace{drive.total_bytes, drive.free_bytes, drive.free_bytes};
  }

  OsResult<VolumeInformation> volume_information(std::string_view root) override {
    if (auto injected = state_.faults.check("GetVolumeInformation")) return fail(*injected);
    auto drive = TRY(find(root));
    if (drive.fail_volume_query) return fail(win_error(win::kNotReady));
    return VolumeInformation{drive.label, drive.file_system, drive.serial};
  }

 private:
  // The present drive of this root: 3 when pc.json has none, 21 when it is unplugged.
  OsResult<DriveConfig> find(std::string_view root) {
    auto letter = root_letter(root);
    if (!letter) return fail(win_error(win::kPathNotFound));
    auto config = state_.config();
    const DriveConfig* drive = config->drive(*letter);
    if (drive == nullptr) return fail(win_error(win::kPathNotFound));
    if (!drive->present) return fail(win_error(win::kNotReady));
    // A copy, so callers keep no pointer into the configuration once `config` is gone.
    return *drive;
  }

  State& state_;
};

}  // namespace

std::unique_ptr<Volumes> make_volumes(State& state) {
  return std::make_unique<EmulatedVolumes>(state);
}

}  // namespace quib::platform::emulated
