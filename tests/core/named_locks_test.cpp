// Named locks, within one process and against a holder in another process of the same PC.
#include "core/named_locks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/emulated/emulated_platform.h"
#include "platform/platform.h"
#include "support/helper_process.h"
#include "support/test_pc.h"

namespace quib::core {
namespace {

constexpr std::string_view kTestLock = "Local\\QuibPruebaCerrojo";

// Holds the named lock args[0] for args[1] milliseconds (or until killed when "forever"),
// printing "held" once it has it and "released" after letting it go. Exit 2 when it could not
// take the lock, 3 when the PC does not open.
QUIB_TEST_HELPER(core_hold_lock) {
  if (args.size() != 2) return 3;
  if (!test::install_pc_from_environment()) return 3;
  auto lock = try_lock_named_mutex(args[0]);
  if (!lock) return 2;
  std::printf("held\n");
  std::fflush(stdout);
  if (args[1] == "forever") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(args[1])));
  release_named_mutex(std::move(*lock));
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}

// Starts a holder of `name` on the test's PC and waits until it holds the lock.
std::unique_ptr<test::HelperProcess> start_holder(test::TestPc& pc, std::string_view name,
                                                  std::string hold) {
  auto holder = std::make_unique<test::HelperProcess>(
      "core_hold_lock", std::vector<std::string>{std::string(name), std::move(hold)},
      pc.helper_env());
  EXPECT_EQ(holder->read_line(), "held");
  return holder;
}

TEST(NamedLocksTest, TakeBusyReleaseRetake) {
  test::TestPc pc;
  auto first = try_lock_named_mutex(kTestLock);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->held());
  EXPECT_FALSE(try_lock_named_mutex(kTestLock));
  EXPECT_TRUE(probe_named_mutex(kTestLock));
  // Another name is independent.
  EXPECT_TRUE(try_lock_named_mutex(kBackupMutex));

  release_named_mutex(std::move(*first));
  EXPECT_FALSE(probe_named_mutex(kTestLock));
  auto again = try_lock_named_mutex(kTestLock);
  ASSERT_TRUE(again);

  // A moved lock stays held; destroying it releases.
  NamedLock moved = std::move(*again);
  again.reset();
  EXPECT_TRUE(moved.held());
  EXPECT_TRUE(probe_named_mutex(kTestLock));
  { NamedLock dropped = std::move(moved); }
  EXPECT_FALSE(probe_named_mutex(kTestLock));
  EXPECT_TRUE(try_lock_named_mutex(kTestLock));
}

TEST(NamedLocksTest, ProbeOfAFreeLockLeavesNothing) {
  test::TestPc pc;
  EXPECT_FALSE(probe_named_mutex(kBackupMutex));
  EXPECT_FALSE(probe_named_mutex(kBackupMutex));
  EXPECT_TRUE(try_lock_named_mutex(kBackupMutex));
}

TEST(NamedLocksTest, ProbeNeverCreatesNorKeepsAMutex) {
  test::TestPc pc;
  // A failure of CreateMutex armed before the probe is still there after it: the probe never
  // creates the mutex, so it never holds it, not even for a moment.
  pc.pc().faults().fail_next("CreateMutex", 1, win::kAccessDenied);
  EXPECT_FALSE(probe_named_mutex(kTestLock));
  EXPECT_TRUE(pc.pc().faults().pending("CreateMutex"));
  EXPECT_FALSE(try_lock_named_mutex(kTestLock));  // takes the armed failure
  // The probe only opens: a name that cannot be opened for another reason than its absence
  // counts as held, and the probe leaves nothing behind either way.
  struct Case {
    std::uint32_t open_error;
    bool held;
  };
  for (Case c : {Case{win::kFileNotFound, false}, Case{win::kAccessDenied, true}}) {
    pc.pc().faults().fail_next("OpenMutex", 1, c.open_error);
    EXPECT_EQ(probe_named_mutex(kTestLock), c.held) << c.open_error;
    EXPECT_FALSE(pc.pc().faults().pending("OpenMutex"));
    auto lock = try_lock_named_mutex(kTestLock);
    EXPECT_TRUE(lock) << c.open_error;
  }
}

TEST(NamedLocksTest, NoHandleMeansNotAcquired) {
  test::TestPc pc;
  pc.pc().faults().fail_next("CreateMutex", 1, win::kAccessDenied);
  EXPECT_FALSE(try_lock_named_mutex(kTestLock));
  EXPECT_TRUE(try_lock_named_mutex(kTestLock));
}

TEST(NamedLocksTest, HolderInAnotherProcessExcludesUntilItEnds) {
  test::TestPc pc;
  auto holder = start_holder(pc, kTestLock, "forever");
  EXPECT_TRUE(probe_named_mutex(kTestLock));
  EXPECT_FALSE(try_lock_named_mutex(kTestLock));
  // A holder killed without releasing does not block later takes.
  holder->kill();
  holder->wait();
  EXPECT_FALSE(probe_named_mutex(kTestLock));
  EXPECT_TRUE(try_lock_named_mutex(kTestLock));
}

TEST(NamedLocksTest, WaitSucceedsOnceTheHolderLetsGo) {
  test::TestPc pc;
  pc.pc().set_fixed_clock(std::nullopt);  // the wait runs on the host's clock
  auto holder = start_holder(pc, kMaintenanceMutex, "300");
  auto lock = wait_maintenance_mutex({std::chrono::milliseconds(20), std::chrono::seconds(60)});
  ASSERT_TRUE(lock);
  EXPECT_EQ(holder->read_line(), "released");
  EXPECT_EQ(holder->wait(), 0);
}

TEST(NamedLocksTest, WaitGivesUpAfterTheLimit) {
  test::TestPc pc;
  pc.pc().set_fixed_clock(std::nullopt);
  auto holder = start_holder(pc, kMaintenanceMutex, "forever");
  EXPECT_FALSE(wait_maintenance_mutex({std::chrono::milliseconds(20), std::chrono::seconds(0)}));
  EXPECT_FALSE(wait_maintenance_mutex({std::chrono::milliseconds(20), std::chrono::seconds(1)}));
  EXPECT_TRUE(probe_named_mutex(kMaintenanceMutex));
}

TEST(NamedLocksTest, WaitTakesAFreeLockAtOnce) {
  test::TestPc pc;
  auto lock = wait_maintenance_mutex({std::chrono::milliseconds(20), std::chrono::seconds(0)});
  ASSERT_TRUE(lock);
  EXPECT_TRUE(probe_named_mutex(kMaintenanceMutex));
}

}  // namespace
}  // namespace quib::core
