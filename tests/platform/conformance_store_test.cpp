// The Store package manager of the platform, through quib::os() only: packages with readable
// and unreadable properties, a failing listing, package volumes and the answers of a move. The
// packages and their failures are the emulated PC's (a move changes the machine); listing what
// the machine holds runs on both backends.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_machine.h"

#if !defined(_WIN32)
#include "platform/emulated/store_state.h"
#include "support/test_pc.h"
#endif

namespace quib {
namespace {

// Runs against whatever the machine holds, so it checks relations between values and no fixed
// contents; the one move it asks for names a package made up for the test.
TEST(StoreConformance, TheMachinesPackagesAndVolumesAreListed) {
  test::TestMachine machine;
  test::ComScope com(platform::ComApartment::MultiThreaded);
  ASSERT_TRUE(com.entered());
  auto packages = os().store_packages().find_packages();
  auto volumes = os().store_packages().package_volumes();
  // Only a real Windows may skip here; on the emulated PC a failed listing goes on to the
  // assertion and fails the case.
  if (!test::kEmulatedMachine && !packages) {
    GTEST_SKIP() << "this Windows has no Store package manager: "
                 << fmt::format("0x{:08X} ", packages.error().code) << packages.error().text();
  }
  ASSERT_TRUE(packages) << packages.error().text();
  for (const auto& package : *packages) {
    // An id that could not be read leaves the package in the list with no id, so there is no name
    // to compare.
    if (!package.id) continue;
    // A package's full name begins with its name.
    if (package.id->name && package.id->full_name) {
      // rfind with position 0 can match only at the start, so it gives 0 for a prefix and npos
      // otherwise.
      EXPECT_EQ(package.id->full_name->rfind(*package.id->name, 0), 0u) << *package.id->full_name;
    }
  }
  ASSERT_TRUE(volumes) << volumes.error().text();
  // A package that is not installed is not moved, whatever volume it is sent to.
  for (const auto& volume : *volumes) {
    // A volume may be listed without a readable path; the first one that has a path is tried and
    // the loop ends there.
    if (!volume.package_store_path) continue;
    auto moved = os().store_packages().move_package_to_volume(
        "Quib.NoInstalado_1.0.0.0_x64__0000000000000", *volume.package_store_path);
    // A refusal comes in either of two forms: the call fails, or it succeeds and carries a nonzero
    // result.
    EXPECT_TRUE(!moved || *moved != 0) << "moved to " << *volume.package_store_path;
    break;
  }
}

#if !defined(_WIN32)
using nlohmann::json;
using platform::emulated::default_store_package;

TEST(StoreConformance, PackagesVolumesAndMovesOnTheEmulatedPc) {
  test::TestPc pc;
  EXPECT_TRUE(os().store_packages().find_packages()->empty());
  json odd = default_store_package("Odd");
  // Version is listed beside DisplayName but read through the id: below, the id still has its name
  // and only its version is empty.
  odd["Unreadable"] = {"DisplayName", "Version"};
  json no_id = default_store_package("NoId");
  no_id["Unreadable"] = {"Id"};
  platform::emulated::write_store_state(
      pc.dir(), {{"packages", {default_store_package("Calc"), odd, no_id}},
                 {"volumes", {{{"PackageStorePath", "D:\\WindowsApps"}, {"IsOffline", true}},
                              {{"Unreadable", {"PackageStorePath"}}}}}});
  auto packages = os().store_packages().find_packages();
  ASSERT_TRUE(packages);
  ASSERT_EQ(packages->size(), 3u);
  const auto& calc = (*packages)[0];
  EXPECT_EQ(calc.id->family_name, "Calc_8wekyb3d8bbwe");
  EXPECT_EQ(calc.id->version, (platform::PackageVersion{1, 0, 0, 0}));
  EXPECT_EQ(calc.signature_kind, platform::SignatureKind::Store);
  EXPECT_EQ(calc.is_framework, false);
  EXPECT_EQ(calc.installed_date, 133'500'000'000'000'000ull);
  EXPECT_EQ((*packages)[1].display_name, std::nullopt);
  EXPECT_EQ((*packages)[1].id->version, std::nullopt);
  EXPECT_EQ((*packages)[1].id->name, "Odd");
  EXPECT_EQ((*packages)[2].id, std::nullopt);

  auto volumes = os().store_packages().package_volumes();
  ASSERT_TRUE(volumes);
  // An unreadable path does not drop the volume, and IsOffline, which the second volume never
  // sets, also comes back empty.
  EXPECT_EQ(*volumes, (std::vector<platform::PackageVolume>{{"D:\\WindowsApps", true},
                                                            {std::nullopt, std::nullopt}}));
  EXPECT_EQ(*os().store_packages().move_package_to_volume("Calc_1.0.0.0_x64__8wekyb3d8bbwe",
                                                          "D:\\WindowsApps"),
            0);
  // The move shows in a new listing: the volume's path, a backslash and the package's full name.
  EXPECT_EQ((*os().store_packages().find_packages())[0].installed_path,
            "D:\\WindowsApps\\Calc_1.0.0.0_x64__8wekyb3d8bbwe");
  EXPECT_FALSE(os().store_packages().move_package_to_volume("Nada", "D:\\WindowsApps"));

  // The stored state is read back and extended, so Calc is still there to be moved when the errors
  // are set.
  auto doc = platform::emulated::read_store_state(pc.dir());
  doc["listingError"] = 0x80070005;
  doc["moveExtendedError"] = -2147009278;
  platform::emulated::write_store_state(pc.dir(), doc);
  EXPECT_EQ(os().store_packages().find_packages().error().code, 0x80070005u);
  // The listing error does not stop a move, and the extended error arrives as the value of a
  // successful call.
  EXPECT_EQ(*os().store_packages().move_package_to_volume("Calc_1.0.0.0_x64__8wekyb3d8bbwe",
                                                          "D:\\WindowsApps"),
            -2147009278);
  // This is the same code as the extended error, since 0x80073D02 read as a signed 32-bit number
  // is -2147009278. With both set, the call itself fails and the extended error is not returned.
  doc["moveError"] = 0x80073D02;
  platform::emulated::write_store_state(pc.dir(), doc);
  EXPECT_EQ(os().store_packages()
                .move_package_to_volume("Calc_1.0.0.0_x64__8wekyb3d8bbwe", "D:\\WindowsApps")
                .error()
                .code,
            0x80073D02u);
}

#endif

}  // namespace
}  // namespace quib
