// The organizer thread on the test clock: when a cycle of passes runs after changes, after
// silence and after waiting files, the events it sends, and the one line of a failing pass.
#include "commands/organizer/organizer_thread.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "core/named_locks.h"
#include "core/organizer_test_support.h"
#include "core/trash_test_support.h"

namespace quib::commands {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;
using test::exec;

class OrganizerLoopTest : public test::OrganizerFixture {
 protected:
  void TearDown() override { stop(); }

  void start(std::string db_path = test::kOrganizerDbPath) {
    loop_ = std::jthread([this, db_path](std::stop_token stop) {
      organizer_loop(stop, channel_, [this](std::string_view event, std::string_view payload) {
        std::lock_guard lock(events_mutex_);
        events_.emplace_back(std::string(event) + " " + std::string(payload));
      }, db_path);
    });
  }
  void stop() {
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
  }

  Clock::time_point now() { return os().clock().now(); }
  void advance(Clock::duration by) { pc_.pc().set_fixed_clock(now() + by); }

  // Waits (in real time, for the other thread) until `done` holds.
  static bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 20'000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(1ms);
    }
    return done();
  }
  bool waiting_until(Clock::time_point deadline) {
    return eventually([&] { return channel_.deadline() == deadline; });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }

  WakeChannel channel_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
  std::jthread loop_;
};

TEST_F(OrganizerLoopTest, ABurstOfChangesGivesOneCycleFiveSecondsAfterTheLast) {
  exec(db_, "UPDATE ajustes SET valor = '1' WHERE clave = 'actuar_en_carpetas_reales'");
  config({"D:\\Entrada"});
  put_old("D:\\Entrada\\real.jpg", "r");
  put_old(organizer::test_copy_bridge_dir() + "\\prueba.jpg", "p");
  start();
  ASSERT_TRUE(waiting_until(now() + 1800s));
  for (int i = 0; i < 20; ++i) {
    channel_.send();
    ASSERT_TRUE(eventually([&] { return channel_.pending() == 0; })) << i;
    ASSERT_TRUE(waiting_until(now() + 5s)) << i;
    if (i < 19) advance(150ms);  // twenty changes within 3 s
  }
  EXPECT_TRUE(events().empty());
  advance(5s);
  ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
  const auto sent = events();
  EXPECT_TRUE(sent[0].starts_with(R"(organizer://auto {"target":"test","report":{"runId":)"))
      << sent[0];
  EXPECT_TRUE(sent[1].starts_with(R"(organizer://auto {"target":"real","report":{"runId":)"))
      << sent[1];
  EXPECT_NE(sent[1].find(R"("toYear":1,)"), std::string::npos) << sent[1];
  // Nothing was left waiting: the next cycle is 1,800 s away.
  EXPECT_TRUE(waiting_until(now() + 1800s));
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(OrganizerLoopTest, SilenceRunsACycleAndWaitingFilesComeBackSooner) {
  const std::string photo = organizer::test_copy_bridge_dir() + "\\abierta.jpg";
  put_old(photo, "n");
  auto holder = test::hold_open(pc_, photo);
  start();
  ASSERT_TRUE(waiting_until(now() + 1800s));
  advance(1800s);
  // The file is in use: a cycle without a run and no event, and the next one within 150 s.
  ASSERT_TRUE(waiting_until(now() + 150s));
  EXPECT_TRUE(events().empty());
  holder.reset();
  advance(150s);
  ASSERT_TRUE(eventually([&] { return events().size() == 1; }));
  EXPECT_TRUE(waiting_until(now() + 1800s));
}

TEST_F(OrganizerLoopTest, AFailingScheduledPassWritesOneLine) {
  pc_.mkdirs(organizer::test_copy_bridge_dir());
  auto cycle = [&] {
    const auto begun = channel_.waits_begun();
    advance(1800s);
    ASSERT_TRUE(eventually([&] { return channel_.waits_begun() > begun && channel_.deadline(); }));
  };
  testing::internal::CaptureStderr();
  start("C:\\falta\\quib.db");
  ASSERT_TRUE(waiting_until(now() + 1800s));
  cycle();
  stop();
  const std::string failed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed, "Organizador: error de la base de datos: unable to open database file\n");

  // A pass refused because another one holds the lock is no failure.
  auto held = core::try_lock_named_mutex("Local\\QuibMantenimiento");
  ASSERT_TRUE(held);
  testing::internal::CaptureStderr();
  start();
  ASSERT_TRUE(waiting_until(now() + 1800s));
  cycle();
  stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace quib::commands
