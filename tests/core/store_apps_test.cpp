// Store packages on an emulated package manager: which packages list and under what names, a
// failed listing told apart from an empty one, and moves to another drive's package volume.
#include "core/programs/store_apps.h"

#include <gtest/gtest.h>

#include "platform/emulated/store_state.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

using nlohmann::json;
using platform::emulated::default_store_package;
using programs::StoreListing;
using programs::StoreMove;

// Writes a package manager's state as JSON and checks what the programs module makes of it.
// store() replaces the whole state and package() overlays changes on a default package, so a test
// names just the fields that matter to it. Listing calls then turn packages into program entries
// with "store:" keys, and move calls use those keys to find a package and a volume on the target
// drive. A move is written back to the state, so tests that need the original places store it
// again.
class StoreAppsTest : public ::testing::Test {
 protected:
  void store(const json& doc) { platform::emulated::write_store_state(pc_.dir(), doc); }
  static json package(std::string_view name, json changes = json::object()) {
    json p = default_store_package(name);
    // Replaces whole top-level fields and leaves the rest of the default package as it was.
    p.update(changes);
    return p;
  }
  std::vector<std::string> listed() {
    auto apps = programs::list_store_apps_in_thread();
    EXPECT_EQ(apps.listing, StoreListing::Listed);
    std::vector<std::string> out;
    // Key and name in one string, so that a single comparison covers which packages list, their
    // order and their names. "-" marks an entry without a name.
    for (const auto& entry : apps.entries) out.push_back(entry.key + "=" + entry.display_name.value_or("-"));
    return out;
  }
  TestPc pc_;
};

TEST_F(StoreAppsTest, WhichPackagesListAndUnderWhatNames) {
  // A name that is empty or an unresolved resource falls back to the package name. Frameworks,
  // resource packages and system-signed ones are left out. An unreadable framework flag also
  // excludes a package, but an unreadable signature does not, and without a family name the key is
  // built from the package name.
  store({{"packages",
          {package("Calc"),
           package("Res", {{"DisplayName", "ms-resource:AppName"}}),
           package("Empty", {{"DisplayName", ""}}),
           package("Framework", {{"IsFramework", true}}),
           package("Resource", {{"IsResourcePackage", true}}),
           package("UnreadableFlag", {{"Unreadable", {"IsFramework"}}}),
           package("Windows", {{"SignatureKind", "System"}}),
           package("Signed", {{"Unreadable", {"SignatureKind"}}}),
           package("NoFamily", {{"Unreadable", {"FamilyName"}}})}}});
  EXPECT_EQ(listed(), (std::vector<std::string>{
                          "store:Calc_8wekyb3d8bbwe=Calc", "store:Res_8wekyb3d8bbwe=Res",
                          "store:Empty_8wekyb3d8bbwe=Empty", "store:Signed_8wekyb3d8bbwe=Signed",
                          "store:NoFamily=NoFamily"}));
  auto apps = programs::list_store_apps_in_thread();
  ASSERT_FALSE(apps.entries.empty());
  const auto& calc = apps.entries[0];
  EXPECT_TRUE(calc.is_store);
  EXPECT_EQ(calc.package_name, "Calc");
  EXPECT_EQ(calc.display_version, "1.0.0.0");
  EXPECT_EQ(calc.publisher, "Microsoft Corporation");
  EXPECT_EQ(calc.display_icon,
            "C:\\Program Files\\WindowsApps\\Calc_1.0.0.0_x64__8wekyb3d8bbwe\\logo.png");
  // Uses the same conversion as the code under test, so the two fixed dates below pin down the
  // conversion itself.
  EXPECT_EQ(calc.install_date, programs::store_install_date(133'500'000'000'000'000ull));
  EXPECT_EQ(calc.uninstall_string, std::nullopt);
  // 2024-01-01T00:00:00Z in ticks, and one tick before it.
  EXPECT_EQ(programs::store_install_date(133'485'408'000'000'000ull), "20240101");
  // One tick is 100 ns, enough to fall on the previous day.
  EXPECT_EQ(programs::store_install_date(133'485'407'999'999'999ull), "20231231");
}

TEST_F(StoreAppsTest, AFailedListingIsNotAnEmptyOne) {
  store({{"packages", json::array()}});
  auto none = programs::list_store_apps_in_thread();
  EXPECT_EQ(none.listing, StoreListing::Listed);
  EXPECT_TRUE(none.entries.empty());
  store({{"packages", {package("Calc")}}, {"listingError", 0x80070005}});
  auto failed = programs::list_store_apps_in_thread();
  // The entries are empty in both cases, so a caller must look at `listing` before it treats
  // programs as gone.
  EXPECT_EQ(failed.listing, StoreListing::Failed);
  EXPECT_TRUE(failed.entries.empty());
  // A package without a readable identity ends the whole listing.
  store({{"packages", {package("Calc"), package("Broken", {{"Unreadable", {"Id"}}})}}});
  // Calc is readable, yet no partial list passes for a complete one.
  EXPECT_EQ(programs::list_store_apps_in_thread().listing, StoreListing::Failed);
}

TEST_F(StoreAppsTest, MovesToAnOnlineVolumeOfTheTargetDrive) {
  // E: has a volume, but it is offline, so it cannot receive packages.
  const json volumes = {{{"PackageStorePath", "C:\\Program Files\\WindowsApps"}, {"IsOffline", false}},
                        {{"PackageStorePath", "E:\\WindowsApps"}, {"IsOffline", true}},
                        {{"PackageStorePath", "D:\\WindowsApps"}, {"IsOffline", false}}};
  const json packages = {package("Dev", {{"SignatureKind", "Developer"}}), package("Calc")};
  store({{"packages", packages}, {"volumes", volumes}});
  // The refusals run first, on unchanged state: an offline volume, a developer-signed package, and
  // a key in the wrong case. The drive letter, unlike the key, matches in either case.
  EXPECT_EQ(*programs::move_store_package_to_volume("store:Calc_8wekyb3d8bbwe", "E:"),
            StoreMove::NotMoved);
  EXPECT_EQ(*programs::move_store_package_to_volume("store:Dev_8wekyb3d8bbwe", "d:"),
            StoreMove::NotMoved);
  EXPECT_EQ(*programs::move_store_package_to_volume("store:calc_8wekyb3d8bbwe", "D:"),
            StoreMove::NotMoved);
  EXPECT_EQ(*programs::move_store_package_to_volume("store:Calc_8wekyb3d8bbwe", "d:"),
            StoreMove::Moved);
  // Calc is the second package in the stored array, hence index 1.
  EXPECT_EQ(platform::emulated::read_store_state(pc_.dir())["packages"][1]["InstalledPath"],
            "D:\\WindowsApps\\Calc_1.0.0.0_x64__8wekyb3d8bbwe");

  // Storing the state again puts Calc back on C:, so there is something to move.
  store({{"packages", packages}, {"volumes", volumes}, {"moveError", 0x80073D02}});
  auto in_use = programs::move_store_package_to_volume("store:Calc_8wekyb3d8bbwe", "D:");
  ASSERT_FALSE(in_use);
  EXPECT_EQ(in_use.error().code, 0x80073D02u);
  // The same code as a signed number: 2^32 - 2,147,009,278 = 2,147,958,018 = 0x80073D02. An
  // extended error must reach the caller just like a direct one.
  store({{"packages", packages}, {"volumes", volumes}, {"moveExtendedError", -2147009278}});
  auto extended = programs::move_store_package_to_volume("store:Calc_8wekyb3d8bbwe", "D:");
  ASSERT_FALSE(extended);
  EXPECT_EQ(extended.error().code, 0x80073D02u);
}

}  // namespace
}  // namespace quib::test
