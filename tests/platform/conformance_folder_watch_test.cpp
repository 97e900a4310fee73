// Folder change notification and the clock's waits, through quib::os() only, on the emulated PC
// and on the Win32 backend.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "platform/platform.h"
#include "support/test_machine.h"

namespace quib {
namespace {

using namespace std::chrono_literals;

// Polls with a pause of at least 1 ms for up to 10,000 tries, so a failure takes ten seconds or
// more, while success returns at once.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 10'000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

TEST(FolderWatchConformance, ChangesBelowAWatchedFolderCallBackUntilTheWatchIsDropped) {
  test::TestMachine pc;
  const std::string dir = pc.scratch();
  const std::string watched = dir + "\\Vigilada";
  pc.mkdirs(watched);
  pc.mkdirs(dir + "\\Otra");
  pc.write(dir + "\\archivo.txt");
  std::atomic<int> changes{0};
  auto watch = os().folder_changes().create_watch([&] { ++changes; });
  ASSERT_TRUE(watch);
  // The folder was made as "Vigilada" and is added in lower case, so the watch must match names
  // regardless of case.
  ASSERT_TRUE((*watch)->add(lower(watched)));
  EXPECT_FALSE((*watch)->add(dir + "\\Falta"));
  EXPECT_FALSE((*watch)->add(dir + "\\archivo.txt"));
  pc.write(dir + "\\Otra\\nada.txt");
  // The absence of a callback cannot be polled for, so a fixed wait gives a stray one time to
  // arrive.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(changes, 0);
  pc.write(watched + "\\a.txt");
  ASSERT_TRUE(eventually([&] { return changes > 0; }));
  // A folder made later is watched too.
  pc.mkdirs(watched + "\\nueva");
  ASSERT_TRUE(eventually([&] { return changes > 1; }));
  // One change may call back more than once; late calls for the new folder must settle before the
  // count is taken, or they could pass for the write of b.txt.
  std::this_thread::sleep_for(50ms);
  const int before = changes;
  pc.write(watched + "\\nueva\\b.txt");
  ASSERT_TRUE(eventually([&] { return changes > before; }));
  watch->reset();
  // Read after the reset, so callbacks up to that point are allowed and a later one fails the
  // test.
  const int dropped = changes;
  pc.write(watched + "\\c.txt");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(changes, dropped);
}

TEST(ClockConformance, AWaitEndsWhenTheFixedClockPassesItsDeadlineOrOnAStop) {
  test::TestMachine pc;
  const auto start = std::chrono::system_clock::time_point(std::chrono::hours(480'000));
  pc.set_fixed_clock(start);
  std::mutex mutex;
  std::condition_variable_any cv;
  std::atomic<bool> ended{false};
  std::jthread waiter([&](std::stop_token stop) {
    std::unique_lock lock(mutex);
    // The predicate stays false, so only the deadline or a stop can end this wait.
    os().clock().wait_until(cv, lock, start + 60s, stop, [] { return false; });
    ended = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(ended);
  // Nothing here notifies cv: moving the clock must itself end the wait, and a time equal to the
  // deadline counts as reached.
  pc.set_fixed_clock(start + 60s);
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  waiter.join();

  std::stop_source stop;
  stop.request_stop();
  // With the stop already requested, the sleep returns false and leaves the fixed clock at 60 s.
  EXPECT_FALSE(os().clock().sleep_unless_stopped(1000ms, stop.get_token()));
  EXPECT_EQ(os().clock().now(), start + 60s);
  // An empty token can never be stopped, so the sleep completes and moves the fixed clock on by
  // its 1000 ms, from 60 s to 61 s.
  EXPECT_TRUE(os().clock().sleep_unless_stopped(1000ms, {}));
  EXPECT_EQ(os().clock().now(), start + 61s);
}

}  // namespace
}  // namespace quib
