// The pages of the loopback host as quib.exe's browser start counts them (the event streams of
// the interface, opened with the token), and the end of that start once none has been
// connected for a while, on the test's fixed clock.
#include "lib/host/web/page_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/application.h"
#include "lib/host/web/web_host.h"
#include "support/loopback_client.h"
#include "support/test_machine.h"

namespace quib::host::web {
namespace {

using namespace std::chrono_literals;
using test::RawClient;

constexpr auto kPatience = 20s;
const auto kStart = std::chrono::sys_days(std::chrono::year_month_day(
                        std::chrono::year(2026), std::chrono::month(3), std::chrono::day(2))) +
                    10h;

// The host of quib.exe on its own thread, its page count handed to a watch as quib.exe does,
// and kept for the test to wait on.
class Watched {
 public:
  explicit Watched(PageLimits limits) : watch_(limits) {
    host_.on_pages_changed([this](std::size_t connected) {
      watch_.pages_changed(connected);
      std::lock_guard lock(mutex_);
      reported_ = connected;
      changed_.notify_all();
    });
    port_ = host_.bind(0).value_or(0);
    server_ = std::jthread([this] { host_.serve(); });
  }
  ~Watched() {
    host_.stop();
    server_.join();
  }

  PageWatch& watch() { return watch_; }
  // A page of the interface: its event stream, open once the answer's head has come.
  std::unique_ptr<RawClient> open_page(std::string_view token = "t0ken") {
    auto page = std::make_unique<RawClient>(port_);
    EXPECT_TRUE(page->send(
        test::http_request("GET", "/ipc/events", port_, "X-Quib-Token: " + std::string(token))));
    EXPECT_TRUE(page->read_until("\r\n\r\n", kPatience));
    return page;
  }
  // Waits until the host has reported `connected` pages.
  bool reported(std::size_t connected) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return reported_ == connected; });
  }

 private:
  app::Application app_;
  WebHost host_{app_, "t0ken"};
  PageWatch watch_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t reported_ = 0;
  std::jthread server_;
  int port_ = 0;
};

TEST(PageWatch, EndsOnceNoPageHasBeenConnectedForTheLimit) {
  test::TestMachine machine;
  machine.set_fixed_clock(kStart);
  Watched served(PageLimits{60s, 30s});
  PageWatch& watch = served.watch();
  // No page yet: the first one has a minute to come.
  EXPECT_EQ(watch.ends_at(), kStart + 60s);

  // While a page is connected nothing ends, however long it stays.
  auto first = served.open_page();
  EXPECT_EQ(watch.connected(), 1u);
  EXPECT_EQ(watch.ends_at(), std::nullopt);
  machine.set_fixed_clock(kStart + 5h);
  EXPECT_EQ(watch.ends_at(), std::nullopt);

  // A request for the stream without the token is no page.
  auto stranger = served.open_page("otro");
  EXPECT_NE(stranger->received().find("403"), std::string::npos);
  auto second = served.open_page();
  EXPECT_EQ(watch.connected(), 2u);

  // One of two tabs closes: the other still holds it.
  first.reset();
  ASSERT_TRUE(served.reported(1));
  EXPECT_EQ(watch.ends_at(), std::nullopt);

  // The last goes: the time counts from then, not from the start.
  machine.set_fixed_clock(kStart + 6h);
  second.reset();
  ASSERT_TRUE(served.reported(0));
  EXPECT_EQ(watch.ends_at(), kStart + 6h + 30s);

  // A page back within that time (a reload, the browser reopened) keeps it going, and its
  // leaving again starts the count anew.
  machine.set_fixed_clock(kStart + 6h + 20s);
  auto back = served.open_page();
  EXPECT_EQ(watch.ends_at(), std::nullopt);
  machine.set_fixed_clock(kStart + 7h);
  back.reset();
  ASSERT_TRUE(served.reported(0));
  EXPECT_EQ(watch.ends_at(), kStart + 7h + 30s);

  // The wait ends when the clock reaches that time.
  std::optional<bool> ended;
  std::jthread waiter([&] { ended = watch.wait(std::stop_token()); });
  machine.set_fixed_clock(kStart + 7h + 29s);
  machine.set_fixed_clock(kStart + 7h + 30s);
  waiter.join();
  EXPECT_EQ(ended, true);
}

TEST(PageWatch, ARestartGivesTheFirstPageItsTimeFromThen) {
  test::TestMachine machine;
  machine.set_fixed_clock(kStart);
  Watched served(PageLimits{60s, 30s});
  PageWatch& watch = served.watch();
  // A page that came and went before (the window's, when it failed after its page loaded)
  // counts for nothing once the browser start begins: the browser has its minute.
  auto early = served.open_page();
  early.reset();
  ASSERT_TRUE(served.reported(0));
  machine.set_fixed_clock(kStart + 25s);
  watch.restart();
  EXPECT_EQ(watch.ends_at(), kStart + 25s + 60s);
  // A page connected at the restart still counts.
  auto kept = served.open_page();
  watch.restart();
  EXPECT_EQ(watch.ends_at(), std::nullopt);
}

TEST(PageWatch, AStopEndsTheWaitWithoutItsEnd) {
  test::TestMachine machine;
  machine.set_fixed_clock(kStart);
  Watched served(PageLimits{60s, 30s});
  auto page = served.open_page();
  std::optional<bool> ended;
  std::jthread waiter([&](std::stop_token stop) { ended = served.watch().wait(stop); });
  machine.set_fixed_clock(kStart + 10h);
  waiter.request_stop();
  waiter.join();
  EXPECT_EQ(ended, false);
}

}  // namespace
}  // namespace quib::host::web
