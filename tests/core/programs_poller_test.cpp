// The programs poller: a change of the installed set is reported once, and a failed Store
// listing is no change.
#include "core/changes/programs_poller.h"
#include "core/named_locks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/emulated/store_state.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib::test {
namespace {

using platform::Hive;
using platform::RegValue;
using Sections = std::vector<std::string>;

void set_version(const char* version) {
  ASSERT_TRUE(os().registry().set_value(
      Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K",
      "DisplayVersion", RegValue::sz(version)));
}

TEST(ProgramsPollerTest, ReportsAChangeOnceAndNothingForAFailedStoreListing) {
  TestPc pc;
  platform::emulated::write_store_state(
      pc.dir(), {{"packages", {platform::emulated::default_store_package("Calc")}}});
  ASSERT_TRUE(os().registry().set_value(
      Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K",
      "DisplayName", RegValue::sz("Foo")));
  set_version("1.0");
  changes::ProgramsPoller poller;
  EXPECT_EQ(poller.cycle(), Sections{});

  set_version("1.1");
  EXPECT_EQ(poller.cycle(), Sections{"programs"});
  EXPECT_EQ(poller.cycle(), Sections{});

  // The listing fails and recovers: the Store app never looked gone.
  pc.pc().faults().fail_next("FindPackagesForUser", 1, 0x80004005);
  EXPECT_EQ(poller.cycle(), Sections{});
  EXPECT_EQ(poller.cycle(), Sections{});
}

// A Store listing that keeps failing hides no change of the registry, and a Store app added
// meanwhile is reported when the listing answers again.
TEST(ProgramsPollerTest, WhatCouldBeReadIsComparedWhileTheStoreKeepsFailing) {
  TestPc pc;
  auto store = [&](bool failing, std::vector<const char*> apps) {
    nlohmann::json packages = nlohmann::json::array();
    for (const char* app : apps) packages.push_back(platform::emulated::default_store_package(app));
    nlohmann::json doc{{"packages", packages}};
    if (failing) doc["listingError"] = 0x80004005u;
    platform::emulated::write_store_state(pc.dir(), doc);
  };
  store(true, {"Calc"});
  ASSERT_TRUE(os().registry().set_value(
      Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K",
      "DisplayName", RegValue::sz("Foo")));
  changes::ProgramsPoller poller;
  EXPECT_EQ(poller.cycle(), Sections{});
  set_version("2.0");
  EXPECT_EQ(poller.cycle(), Sections{"programs"});
  EXPECT_EQ(poller.cycle(), Sections{});

  // The listing answers: its first reading is the Store part's starting point.
  store(false, {"Calc"});
  EXPECT_EQ(poller.cycle(), Sections{});
  store(true, {"Calc", "Juego"});
  EXPECT_EQ(poller.cycle(), Sections{});
  store(false, {"Calc", "Juego"});
  EXPECT_EQ(poller.cycle(), Sections{"programs"});
}

// A change found while another pass holds the maintenance lock is reported once the lock is
// free, when the screen's refresh can take it.
TEST(ProgramsPollerTest, AChangeWaitsForTheMaintenanceLockToBeFree) {
  TestPc pc;
  ASSERT_TRUE(os().registry().set_value(
      Hive::LocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\K",
      "DisplayName", RegValue::sz("Foo")));
  changes::ProgramsPoller poller;
  auto lock = core::try_lock_named_mutex(core::kMaintenanceMutex);
  ASSERT_TRUE(lock);
  set_version("2.0");
  EXPECT_EQ(poller.cycle(), Sections{});
  EXPECT_EQ(poller.cycle(), Sections{});
  core::release_named_mutex(std::move(*lock));
  EXPECT_EQ(poller.cycle(), Sections{"programs"});
  EXPECT_EQ(poller.cycle(), Sections{});
}

}  // namespace
}  // namespace quib::test
