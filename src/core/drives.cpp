// The drive list, read from the platform's volumes and environment on every call.
#include "core/drives.h"

#include <fmt/format.h>

#include "base/text.h"
#include "platform/platform.h"

namespace quib::core {
namespace {

constexpr std::uint32_t kLetterCount = 26;

DriveKind kind_of(platform::DriveType type) {
  switch (type) {
    case platform::DriveType::Fixed:
      return DriveKind::Fixed;
    case platform::DriveType::Removable:
      return DriveKind::Removable;
    case platform::DriveType::Remote:
      return DriveKind::Network;
    // Every other type ends up as Other, which the backup does not accept as a candidate.
    default:
      return DriveKind::Other;
  }
}

// A volume text as Windows fills its buffer: up to the first NUL, invalid text replaced.
std::string volume_text(std::string_view text) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  return text::replace_invalid_utf8(text.substr(0, text.find('\0')));
}

}  // namespace

std::string_view serialize_drive_kind(DriveKind kind) {
  switch (kind) {
    case DriveKind::Fixed:
      return "fixed";
    case DriveKind::Removable:
      return "removable";
    case DriveKind::Network:
      return "network";
    case DriveKind::Other:
      break;
  }
  return "other";
}

std::string system_drive() {
  // The environment gives nothing for a value that is not valid Unicode.
  const auto value = os().env().variable("SystemDrive");
  // "c:" passes and becomes "C:", while "C:\" has three characters and gives the default.
  if (value && text::valid_utf8(*value) && text::char_count(*value) == 2) {
    return text::to_upper(*value);
  }
  return std::string(kDefaultSystemDrive);
}

std::optional<DriveInfo> drive_info(std::uint32_t index, std::string_view system_drive) {
  // Checked before the letter is computed, since 26 would give the character after Z.
  if (index >= kLetterCount) return std::nullopt;
  const char letter = static_cast<char>('A' + index);
  DriveInfo info;
  info.letter = fmt::format("{}:", letter);
  info.root = fmt::format("{}:\\", letter);

  auto& volumes = os().volumes();
  info.kind = kind_of(volumes.drive_type(info.root));
  auto space = volumes.disk_space(info.root);
  // A drive without space figures is dropped here, before its volume information is asked for.
  if (!space) return std::nullopt;
  info.total_bytes = space->total_bytes;
  info.free_bytes = space->free_bytes;
  // The subtraction is unsigned: a total of 100 with 120 free would wrap to a huge number, so it
  // gives 0.
  info.used_bytes = info.total_bytes > info.free_bytes ? info.total_bytes - info.free_bytes : 0;

  // Stays 0 when the volume information cannot be read, which formats as "00000000", the serial
  // the backup treats as unreadable.
  std::uint32_t serial = 0;
  if (auto volume = volumes.volume_information(info.root)) {
    info.label = volume_text(volume->label);
    info.file_system = volume_text(volume->file_system);
    serial = volume->serial;
  }
  // Padded to a fixed width because serials are compared as text: 0x1A2B becomes "00001A2B".
  info.serial = fmt::format("{:08X}", serial);
  // Letters built here are upper case, so a lower-case system_drive would match no drive.
  info.is_system = info.letter == system_drive;
  return info;
}

std::vector<DriveInfo> collect_drives(std::uint32_t mask, std::string_view system_drive) {
  std::vector<DriveInfo> drives;
  for (std::uint32_t index = 0; index < kLetterCount; ++index) {
    // Bit 0 stands for A:, so a mask of 12 (bits 2 and 3) visits C: and D:; bits from 26 up are
    // ignored.
    if ((mask & (std::uint32_t{1} << index)) == 0) continue;
    if (auto info = drive_info(index, system_drive)) drives.push_back(std::move(*info));
  }
  return drives;
}

std::vector<DriveInfo> all_drives() {
  const std::uint32_t mask = os().volumes().logical_drives();
  return collect_drives(mask, system_drive());
}

}  // namespace quib::core
