// Folder change notification and the clock's waits, through quib::os() only.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "platform/platform.h"
#include "support/test_pc.h"

namespace quib {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 10'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(FolderWatchConformance, ChangesBelowAWatchedFolderCallBackUntilTheWatchIsDropped) {
  test::TestPc pc;
  pc.mkdirs("C:\\Vigilada");
  pc.mkdirs("C:\\Otra");
  std::atomic<int> changes{0};
  auto watch = os().folder_changes().create_watch([&] { ++changes; });
  ASSERT_TRUE(watch);
  ASSERT_TRUE((*watch)->add("c:\\vigilada"));
  EXPECT_FALSE((*watch)->add("C:\\Falta"));
  pc.write("C:\\Otra\\nada.txt");
  pc.write("C:\\Vigilada\\a.txt");
  ASSERT_TRUE(eventually([&] { return changes > 0; }));
  // A folder made later is watched too.
  pc.mkdirs("C:\\Vigilada\\nueva");
  ASSERT_TRUE(eventually([&] { return changes > 1; }));
  std::this_thread::sleep_for(50ms);
  const int before = changes;
  pc.write("C:\\Vigilada\\nueva\\b.txt");
  ASSERT_TRUE(eventually([&] { return changes > before; }));
  watch->reset();
  const int dropped = changes;
  pc.write("C:\\Vigilada\\c.txt");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(changes, dropped);
}

TEST(ClockConformance, AWaitEndsWhenTheFixedClockPassesItsDeadlineOrOnAStop) {
  test::TestPc pc;
  const auto start = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
  pc.pc().set_fixed_clock(start);
  std::mutex mutex;
  std::condition_variable_any cv;
  std::atomic<bool> ended{false};
  std::jthread waiter([&](std::stop_token stop) {
    std::unique_lock lock(mutex);
    os().clock().wait_until(cv, lock, start + 60s, stop, [] { return false; });
    ended = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ended);
  pc.pc().set_fixed_clock(start + 60s);
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  waiter.join();

  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(os().clock().sleep_unless_stopped(1000ms, stop.get_token()));
  EXPECT_EQ(os().clock().now(), start + 60s);
  EXPECT_TRUE(os().clock().sleep_unless_stopped(1000ms, {}));
  EXPECT_EQ(os().clock().now(), start + 61s);
}

}  // namespace
}  // namespace quib
