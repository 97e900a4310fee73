// The command runtime's pools: a new thread for a job when every thread is busy, a refused job
// when no thread can be started, and cancelling at close.
#include "lib/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "lib/application.h"

namespace quib::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 20s;

std::optional<std::jthread> no_thread(std::function<void(std::stop_token)>) {
  return std::nullopt;
}

TEST(Runtime, StartsAThreadWhenEveryThreadIsBusy) {
  GrowingPool pool("test", 1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_running, second_ran;
  ASSERT_EQ(pool.submit([&, released] {
    first_running.set_value();
    released.wait();
  }),
            Submitted::Queued);
  ASSERT_EQ(first_running.get_future().wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(pool.submit([&] { second_ran.set_value(); }), Submitted::Queued);
  // The second job runs while the first still holds its thread.
  EXPECT_EQ(second_ran.get_future().wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(pool.thread_count(), 2u);
  release.set_value();
}

TEST(Runtime, AJobWithoutAThreadIsRefusedAndNotKept) {
  GrowingPool pool("test", 1, no_thread);
  auto captured = std::make_shared<int>(0);
  EXPECT_EQ(pool.submit([captured] { ++*captured; }), Submitted::Refused);
  EXPECT_EQ(captured.use_count(), 1);  // the job and its callback are gone
  EXPECT_EQ(pool.thread_count(), 0u);

  // The dispatcher answers such an invocation itself, once.
  Application app(no_thread);
  int answers = 0;
  Reply reply;
  app.dispatch("dev_seed_history", *commands::Payload::parse("{}"), [&](Reply r) {
    reply = std::move(r);
    ++answers;
  });
  EXPECT_EQ(answers, 1);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, kSpawnFailed);
}

TEST(Runtime, CancelRefusesNewJobs) {
  GrowingPool pool("test", 1);
  std::promise<void> release, running;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_EQ(pool.submit([&, released] {
    running.set_value();
    released.wait();
  }),
            Submitted::Queued);
  ASSERT_EQ(running.get_future().wait_for(kPatience), std::future_status::ready);
  pool.cancel();
  auto captured = std::make_shared<int>(0);
  EXPECT_EQ(pool.submit([captured] { ++*captured; }), Submitted::Refused);
  EXPECT_EQ(captured.use_count(), 1);
  release.set_value();
}

}  // namespace
}  // namespace quib::app
