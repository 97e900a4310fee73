// The drive list on an emulated PC.
#include "core/drives.h"

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::core {
namespace {

using platform::DriveType;
using platform::emulated::DriveConfig;
using platform::emulated::PcConfig;

// Bit n stands for the nth letter counted from A: as 0, so bits 2 and 3 set here select C: and D:.
constexpr std::uint32_t kMaskCD = 0b1100;

DriveConfig drive(char letter, DriveType type, std::string label, std::string file_system,
                  std::uint32_t serial, std::uint64_t total, std::uint64_t free) {
  DriveConfig d;
  d.letter = letter;
  d.type = type;
  d.label = std::move(label);
  d.file_system = std::move(file_system);
  d.serial = serial;
  d.total_bytes = total;
  d.free_bytes = free;
  return d;
}

// Builds an expected entry from the bare letter: "C:" gives the root "C:\". The letter is copied,
// not moved, because the root is built from it as well.
DriveInfo info(std::string letter, DriveKind kind, std::string label, std::string file_system,
               bool is_system, std::uint64_t total, std::uint64_t free, std::uint64_t used,
               std::string serial) {
  return {letter, letter + "\\", std::move(label), std::move(file_system), kind, is_system, total,
          free,   used,          std::move(serial)};
}

// One drive of every kind, a drive without space figures (an empty DVD drive) and one without
// volume information.
void many_drives(PcConfig& config) {
  // With its space query failing, F: must be missing from the results altogether, not listed with
  // zeros.
  DriveConfig empty_dvd = drive('F', DriveType::CdRom, "", "", 0, 0, 0);
  empty_dvd.fail_space_query = true;
  // The label, file system and serial set here must not show up: once the volume query fails, the
  // test expects empty texts and serial "00000000", while the space figures stay.
  DriveConfig no_volume = drive('I', DriveType::Fixed, "Datos", "NTFS", 0xCAFE, 3000, 1000);
  no_volume.fail_volume_query = true;
  // D: reports more free bytes (600) than total (500), so its used space has to come out as 0
  // instead of wrapping round below zero.
  config.drives = {
      drive('C', DriveType::Fixed, "Windows", "NTFS", 0x1A2B, 1000, 400),
      drive('D', DriveType::Removable, "USB", "FAT32", 0xDEADBEEF, 500, 600),
      drive('E', DriveType::Remote, "Red", "NTFS", 7, 2000, 2000),
      empty_dvd,
      drive('G', DriveType::RamDisk, "RAM", "NTFS", 1, 100, 50),
      drive('H', DriveType::CdRom, "Disco", "CDFS", 0xFFFFFFFF, 700, 0),
      no_volume,
      drive('J', DriveType::Unknown, "", "NTFS", 2, 10, 1),
  };
}

// Used space is total minus free, as in 1000 - 400 = 600 for C:. Serials are padded to eight
// upper-case hex digits, so 7 reads "00000007". RAM disks, optical drives and unknown types all
// become Other.
TEST(DrivesTest, AllDrivesDescribesEachDrive) {
  test::TestPc pc(many_drives);
  const std::vector<DriveInfo> expected = {
      info("C:", DriveKind::Fixed, "Windows", "NTFS", true, 1000, 400, 600, "00001A2B"),
      info("D:", DriveKind::Removable, "USB", "FAT32", false, 500, 600, 0, "DEADBEEF"),
      info("E:", DriveKind::Network, "Red", "NTFS", false, 2000, 2000, 0, "00000007"),
      info("G:", DriveKind::Other, "RAM", "NTFS", false, 100, 50, 50, "00000001"),
      info("H:", DriveKind::Other, "Disco", "CDFS", false, 700, 0, 700, "FFFFFFFF"),
      info("I:", DriveKind::Fixed, "", "", false, 3000, 1000, 2000, "00000000"),
      info("J:", DriveKind::Other, "", "NTFS", false, 10, 1, 9, "00000002"),
  };
  EXPECT_EQ(all_drives(), expected);
}

TEST(DrivesTest, CollectWalksTheMaskInLetterOrder) {
  test::TestPc pc(many_drives);
  // No drive matches "Z:", so that round expects both drives listed and neither marked as system.
  for (const char* system : {"C:", "D:", "Z:"}) {
    const auto drives = collect_drives(kMaskCD, system);
    ASSERT_EQ(drives.size(), 2u) << system;
    EXPECT_EQ(drives[0].letter, "C:");
    EXPECT_EQ(drives[1].letter, "D:");
    EXPECT_EQ(drives[0].is_system, std::string_view(system) == "C:");
    EXPECT_EQ(drives[1].is_system, std::string_view(system) == "D:");
  }
  // A bit without a drive behind it, and one whose space query fails, give nothing; the mask
  // is taken as given even where the PC has no such drive.
  const auto drives = collect_drives((1u << 25) | (1u << 5) | (1u << 4), "C:");
  // Of bits 25 (Z:), 5 (F:) and 4 (E:), only E: has a drive that answers its space query.
  ASSERT_EQ(drives.size(), 1u);
  EXPECT_EQ(drives[0].letter, "E:");
  EXPECT_EQ(collect_drives(0, "C:"), std::vector<DriveInfo>{});
}

TEST(DrivesTest, DriveInfoByIndex) {
  test::TestPc pc(many_drives);
  // Index 3 is D:, and the system mark follows the text passed in, not the PC's environment.
  auto d = drive_info(3, "D:");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->root, "D:\\");
  EXPECT_TRUE(d->is_system);
  EXPECT_FALSE(drive_info(5, "C:"));   // F: fails its space query
  EXPECT_FALSE(drive_info(26, "C:"));  // past Z:
  // The comparison with the system drive text is exact.
  EXPECT_FALSE(drive_info(2, "c:")->is_system);
}

TEST(DrivesTest, SystemDriveFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::string drive;
  };
  // Lower case is raised, also beyond ASCII ("é:" to "É:"). A value without a colon, an empty one
  // or a missing variable gives "C:".
  const Case cases[] = {
      {"C:", "C:"}, {"d:", "D:"}, {"E:", "E:"},         {"C:\\", "C:"},
      {"C", "C:"},  {"", "C:"},   {std::nullopt, "C:"}, {"é:", "É:"},
  };
  test::TestPc pc;
  for (const auto& c : cases) {
    // All cases share one PC, so system_drive() has to read the variable again on each call; a
    // value remembered from the first case would fail at "d:".
    os().env().set_variable("SystemDrive", c.value);
    EXPECT_EQ(system_drive(), c.drive) << c.value.value_or("(missing)");
  }
}

TEST(DrivesTest, SystemDriveFromPcJsonMarksItsDrive) {
  test::TestPc pc([](PcConfig& config) {
    many_drives(config);
    // The lower-case value checks the whole path: the comparison with a drive's letter is exact,
    // so D: is marked only if the value is upper-cased first.
    config.environment["SystemDrive"] = "d:";
  });
  EXPECT_EQ(system_drive(), "D:");
  const auto drives = all_drives();
  // Stops the test here if the list is too short, before the entries are indexed.
  ASSERT_GE(drives.size(), 2u);
  EXPECT_FALSE(drives[0].is_system);
  EXPECT_EQ(drives[1].letter, "D:");
  EXPECT_TRUE(drives[1].is_system);
}

TEST(DrivesTest, KindNames) {
  EXPECT_EQ(serialize_drive_kind(DriveKind::Fixed), "fixed");
  EXPECT_EQ(serialize_drive_kind(DriveKind::Removable), "removable");
  EXPECT_EQ(serialize_drive_kind(DriveKind::Network), "network");
  EXPECT_EQ(serialize_drive_kind(DriveKind::Other), "other");
}

}  // namespace
}  // namespace quib::core
