// The programs poller: a change of the installed set is reported once, and a failed Store
// listing is no change.
#include "core/changes/programs_poller.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quib::test
